/* The frame round-trip anchor: a plain process that speaks the agent's side of the link with
 * nothing else to do. It connects to the local stream socket at argv[1], greets, and answers
 * each frame it reads with the agent's bytes: for command 0x00 the 4-byte little-endian length
 * of argv[2] and then argv[2] itself, for any other command the length -1. Like the agent it
 * writes the length and the bytes separately; it ends when the peer closes. */
#include <stdint.h>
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

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {0};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
    if (fd < 0 || connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0) return 1;
    if (write_all(fd, "ImAutotest", 10) != 0) return 1;
    const int32_t text_len = (int32_t)strlen(argv[2]);
    unsigned char buf[2048];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return 0;
        int32_t len = n >= 8 && buf[7] == 0x00 ? text_len : -1;
        unsigned char wire[4] = {(unsigned char)len, (unsigned char)(len >> 8),
                                 (unsigned char)(len >> 16), (unsigned char)(len >> 24)};
        if (write_all(fd, wire, 4) != 0) return 1;
        if (len > 0 && write_all(fd, argv[2], (size_t)len) != 0) return 1;
    }
}
