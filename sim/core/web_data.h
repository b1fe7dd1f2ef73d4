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

// The text appended to `file` since `*offset`, at most `max_bytes` of it (the newest part,
// starting at a line when cut). A file that shrank was started anew: it is read from its start
// and *reset is set. Advances *offset to the end read. A missing file reads as empty.
std::string web_read_tail(const std::string &file, long *offset, size_t max_bytes, bool *reset);
