// The answer-line tools of factorymenu's AT channel on any text: finding the line end, then
// taking the prefix, tokens and numbers of every line the way the SIM test and the audio loop
// do. Each piece must stay inside the text and the cursor must only move forward.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "factorymenu/modem/modem.h"

namespace {

void check_inside(const char *p, const std::vector<char> &text) {
    if (p && (p < text.data() || p >= text.data() + text.size())) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');

    char *line = text.data();
    const char *const end = text.data() + text.size() - 1;
    while (line < end) {
        char *line_end = at_find_line_end(line);
        check_inside(line_end, text);
        if (line_end) *line_end = '\0';
        char *next = line_end ? line_end + 1 : text.data() + text.size() - 1;

        char *cursor = line;
        at_skip_prefix(&cursor);
        check_inside(cursor, text);
        int values = 0;
        for (;;) {
            char *before = cursor;
            int value = 0;
            if (values % 2 == 0) {
                if (at_next_int(&cursor, &value) < 0 && !cursor) break;
            } else {
                char *token = at_next_token(&cursor);
                if (!token) break;
                check_inside(token, text);
                (void)strlen(token);
            }
            check_inside(cursor, text);
            if (cursor && cursor <= before) abort();  // the cursor must move on
            values++;
            if (!cursor) break;
        }
        if (next <= line) abort();
        line = next;
    }
    return 0;
}
