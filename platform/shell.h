// Running shell command lines as the handset's `system` does.
//
// The command runs under /bin/sh with the root's "system/bin" and "system/xbin" first on PATH
// and HANDSET_ROOT exported, so the handset's tools are the simulator's stand-ins, and every
// absolute path in the line (a word that begins with "/") is resolved against the root. On a
// handset the line runs exactly as given.
#pragma once

#include <cstdio>
#include <string>

// The line as it will run (paths resolved).
std::string shell_resolve(const char *cmdline);
// Like system(): the wait status, or -1 when the shell could not be started.
int shell_system(const char *cmdline);
// Like shell_system, in the handset folder `dir` (resolved against the root) as the working
// directory: for command lines with relative paths, which on a handset are relative to "/".
int shell_system_at(const char *dir, const char *cmdline);
// Like popen()/pclose() with the same environment and resolution. Mode "r" or "w".
FILE *shell_popen(const char *cmdline, const char *mode);
int shell_pclose(FILE *stream);
// Runs the line and collects its standard output (at most max_bytes). Returns the wait status.
int shell_capture(const char *cmdline, std::string &out, size_t max_bytes = 1 << 20);
