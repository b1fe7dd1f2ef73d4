// The line reader of one AT exchange: the bytes read from a channel go in, whole answer lines
// come out.
//
// Lines end in CR and/or LF (empty lines are skipped); the input prompt "> " is a line of its
// own when nothing follows it. A modem on a noisy line sends NUL bytes now and then: they are
// dropped as they arrive, so they neither end a line nor hide the line end behind them. A line
// longer than the buffer cannot be returned whole and is lost up to its end; its tail is never
// returned as if it were a line. Both are logged (once per commit, once per lost line).
#pragma once

#include <cstddef>

#define AT_READER_SIZE 2048  // at most 2047 bytes of data and a terminating 0

struct AtReader {
    char buf[AT_READER_SIZE];
    size_t pos = 0;         // first unread byte
    size_t end = 0;         // end of the data; buf[end] is 0
    bool overlong = false;  // dropping the rest of a line that did not fit
};

// Where the next read goes, and how many bytes fit there (always at least one).
char *at_reader_space(AtReader *r, size_t *room);
// Takes `n` bytes that were just read into the space.
void at_reader_commit(AtReader *r, size_t n);
// The next whole line (its line end replaced by a 0, valid until the next call), or nullptr
// when no whole line is held yet.
char *at_reader_next_line(AtReader *r);
// The bytes of a line not yet ended (nullptr when there are none); the reader is then empty.
char *at_reader_take_rest(AtReader *r);
