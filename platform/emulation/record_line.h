// Appending to the record files of a handset root: what the hardware modules were told, the
// commands the modem heard, the changes and playbacks of the stand-in tools, the modules' log
// lines. Tests and the web view read these files while they grow.
//
// Every part of the simulator appends the same way, whichever process it runs in (the serving
// simulator, a stand-in tool, a hardware module loaded into a program under test, the
// platform's own emulation of drivers and services in a program of a host build): one write
// with O_APPEND, so the lines of concurrent writers never interleave and a reader never meets
// half a line. Header-only, because the hardware modules link nothing of the simulator.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// Appends `text` (whole lines) to `file`, a path on this machine, making the file (not its
// folder) when it is missing. Returns 0, or -1 with errno set.
inline int sim_record_line(const std::string &file, const std::string &text) {
    int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    ssize_t n = write(fd, text.data(), text.size());
    int saved = errno;
    close(fd);
    if (n == (ssize_t)text.size()) return 0;
    errno = n < 0 ? saved : EIO;
    return -1;
}
