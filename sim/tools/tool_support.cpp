// Shared start-up and error reporting of the stand-in tools: see tool_support.h.
#include "sim/tools/tool_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/paths.h"

// Start-up checks and error output for command-line tools: a start that stops early leaves its
// status in tool_exit_code and returns -1, for main to pass on.
int tool_exit_code = 0;

int tool_start(int argc, char **argv, const char *name, const char *usage) {
    for (int i = 1; i < argc; i++) {
        // Words after "--" are operands: in `tool -- -h` the "-h" prints no help.
        if (strcmp(argv[i], "--") == 0) break;
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(usage, stdout);
            tool_exit_code = 0;
            return -1;
        }
    }
    return tool_require_root(name);
}

int tool_require_root(const char *name) {
    if (handset_require_root(name) != 0) {
        tool_exit_code = 2;
        return -1;
    }
    return 0;
}

int tool_error(const char *name, const char *fmt, ...) {
    fprintf(stderr, "%s: ", name);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    // The newline is added here, so `fmt` needs none.
    fputc('\n', stderr);
    return 1;
}
