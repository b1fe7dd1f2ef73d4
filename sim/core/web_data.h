// What the web view shows besides the screen, read out of a root: the stored verdicts of the
// fifteen test items and the growing text files (the handset log, the modem's commands).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

// The handset log and the commands the simulated modem received, below the root.
std::string web_log_file(const std::string &root);
std::string web_modem_file(const std::string &root);

// The verdict table: {"items": [{"id", "key", "title", "value"}...], "error": text}. "value"
// is the stored integer, or null when the item has no row; "error" is present when the
// database cannot be read (missing, locked for too long, not a database).
nlohmann::json web_read_verdicts(const std::string &root);

// A place in a growing file: the file (its inode, -1 for none, and its first bytes, which tell
// it from a later file with the same inode number) and the end of what was read there.
struct TailPlace {
    long long inode = -1;
    long offset = 0;
    std::string head;
};

// Where a reader of a growing file is: the file it reads (inode -1 before the first read), and
// the one it read before the last rotation, now FILE.1, where a writer that still held it open
// can add a line after the reader moved on.
struct TailCursor : TailPlace {
    TailPlace left;
};

// The text appended to `file` since the cursor, at most `max_bytes` of it (the newest part,
// starting at a line when cut), whole lines only. A file that was rotated (renamed to FILE.1
// and begun anew) is followed: the rest of FILE.1 comes first, then the new file, and lines
// that still reach FILE.1 come at the next reads, first, until it is replaced. A file that
// shrank, or was replaced without its predecessor in FILE.1, is read from its start and *reset
// is set. Advances the cursor to the end read. A missing file reads as empty. A cursor without
// its head (as the HTTP interface makes it from a number) takes any file of its inode.
std::string web_read_tail(const std::string &file, TailCursor *cursor, size_t max_bytes,
                          bool *reset);
