// Running a command line of the simulator's tools in a test.
#pragma once

#include <string>
#include <sys/wait.h>

#include "platform/shell.h"

// Runs `cmdline` through the handset shell with standard error joined to standard output,
// which goes to *out when given. Returns the exit status, or -1 when the command did not exit.
inline int run_command(const std::string &cmdline, std::string *out = nullptr) {
    std::string text;
    int status = shell_capture((cmdline + " 2>&1").c_str(), text);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
