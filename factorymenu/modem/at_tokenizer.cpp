// The tokenizer over answer lines of the modem: the prefix up to the first ':', comma-separated
// tokens and their numbers, and where a line of an answer ends. It works in place on the
// caller's writable text and keeps no state of its own.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "factorymenu/modem/modem.h"

int at_skip_prefix(char **cursor) {
    if (!cursor || !*cursor) return -1;
    char *colon = strchr(*cursor, ':');
    if (!colon) return -1;
    *cursor = colon + 1;
    return 0;
}

char *at_next_token(char **cursor) {
    if (!cursor || !*cursor) return nullptr;
    char *p = *cursor;
    while (*p && isspace(static_cast<unsigned char>(*p))) p++;
    if (!*p) {
        *cursor = nullptr;
        return nullptr;
    }
    char *comma = strchr(p, ',');
    if (comma) {
        *comma = '\0';
        *cursor = comma + 1;
    } else {
        *cursor = nullptr;
    }
    return p;
}

int at_next_int(char **cursor, int *value) {
    char *token = at_next_token(cursor);
    if (!token) return -1;
    char *end = nullptr;
    errno = 0;
    long v = strtol(token, &end, 10);
    if (end == token || errno == ERANGE || v < INT_MIN || v > INT_MAX) return -1;
    if (value) *value = static_cast<int>(v);
    return 0;
}

char *at_find_line_end(char *text) {
    if (!text) return nullptr;
    if (text[0] == '>' && text[1] == ' ' && text[2] == '\0') return text + 2;
    for (char *p = text; *p; p++) {
        if (*p == '\r' || *p == '\n') return p;
    }
    return nullptr;
}
