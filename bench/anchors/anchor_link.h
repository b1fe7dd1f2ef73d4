/* What the frame round-trip anchors share: the plain writes and the agent's side of the link
 * (connect to the daemon's socket, greet), with nothing else to do. */
#pragma once

#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static int write_all(int fd, const void *data, size_t len) {
    const char *p = data;
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n <= 0) return -1;
        p += n;
        len -= (size_t)n;
    }
    return 0;
}

/* The connected and greeted socket at `path`, or -1. */
static int connect_and_greet(const char *path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    if (fd < 0 || connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0 ||
        write_all(fd, "ImAutotest", 10) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}
