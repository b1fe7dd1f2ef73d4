/* The frame round-trip anchor: a plain process that speaks the agent's side of the link with
 * nothing else to do. It connects to the local stream socket at argv[1], greets, and answers
 * each frame it reads with the agent's bytes: for command 0x00 the 4-byte little-endian length
 * of argv[2] and then argv[2] itself, for any other command the length -1. Like the agent it
 * writes the length and the bytes separately; it ends when the peer closes. */
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include "anchor_link.h"

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    int fd = connect_and_greet(argv[1]);
    if (fd < 0) return 1;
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
