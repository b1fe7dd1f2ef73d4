// The line reader of one AT exchange: see at_reader.h. The data lies in [pos, end) and is kept
// 0-terminated, so the line-end rule and the callers work on C text; that is why NUL bytes may
// not stay in it.
#include "factorymenu/modem/at_reader.h"

#include <cstring>

#include "factorymenu/factory_log.h"
#include "factorymenu/modem/modem.h"

namespace {

void clear(AtReader *r) {
    r->pos = r->end = 0;
    r->buf[0] = '\0';
}

void skip_line_breaks(AtReader *r) {
    while (r->pos < r->end && (r->buf[r->pos] == '\r' || r->buf[r->pos] == '\n')) r->pos++;
}

// Moves the line not yet ended to the start of the buffer. A line that fills the whole buffer
// will never fit: it is dropped, and so is the rest of it as it arrives.
void keep_partial(AtReader *r) {
    memmove(r->buf, r->buf + r->pos, r->end - r->pos);
    r->end -= r->pos;
    r->pos = 0;
    r->buf[r->end] = '\0';
    if (r->end < sizeof r->buf - 1) return;
    LOGD("[%s], recv line too long, dropped (> %d)\n\n", "modem_send_at",
         static_cast<int>(sizeof r->buf - 1));
    r->overlong = true;
    clear(r);
}

}  // namespace

char *at_reader_space(AtReader *r, size_t *room) {
    if (r->end >= sizeof r->buf - 1) keep_partial(r);
    *room = sizeof r->buf - 1 - r->end;
    return r->buf + r->end;
}

void at_reader_commit(AtReader *r, size_t n) {
    char *from = r->buf + r->end;
    char *to = from;
    for (size_t i = 0; i < n; i++)
        if (from[i] != '\0') *to++ = from[i];
    size_t kept = static_cast<size_t>(to - from);
    if (kept < n)
        LOGD("[%s], recv NUL byte, dropped (%d)\n\n", "modem_send_at", static_cast<int>(n - kept));
    r->end += kept;
    r->buf[r->end] = '\0';
}

char *at_reader_next_line(AtReader *r) {
    if (r->overlong) {
        char *line_break = strpbrk(r->buf + r->pos, "\r\n");
        if (!line_break) {
            clear(r);
            return nullptr;
        }
        r->pos = static_cast<size_t>(line_break - r->buf);
        r->overlong = false;
    }
    skip_line_breaks(r);
    if (r->pos >= r->end) {
        clear(r);
        return nullptr;
    }
    char *line_end = at_find_line_end(r->buf + r->pos);
    if (!line_end) {
        keep_partial(r);
        return nullptr;
    }
    char *line = r->buf + r->pos;
    *line_end = '\0';
    // The prompt's line end is the data's terminator itself: never step past the data.
    r->pos = static_cast<size_t>(line_end - r->buf) + 1;
    if (r->pos > r->end) r->pos = r->end;
    return line;
}

char *at_reader_take_rest(AtReader *r) {
    skip_line_breaks(r);
    if (r->overlong || r->pos >= r->end) {
        r->overlong = false;
        clear(r);
        return nullptr;
    }
    char *rest = r->buf + r->pos;
    r->pos = r->end = 0;  // the text stays in place until the next read
    return rest;
}
