/* The fair anchor of the frame round trip: a plain process that answers the agent's frames and
 * writes the agent's log lines for them the way the agent writes them, and does nothing else.
 *
 *   frame_log_anchor SOCKET LOG MIRROR VERSION_STEPS OTHER_STEPS ANSWER
 *
 * It connects to the local stream socket SOCKET and greets. Each frame it reads is answered by
 * the steps of VERSION_STEPS (command 0x00) or OTHER_STEPS (any other command), one step a line:
 * "L text" writes "text\n" to LOG, "M text" writes it to MIRROR, each with one write of its own
 * as the agent writes each line through at once; "S" sends the 4-byte little-endian answer
 * length (the length of ANSWER for command 0x00, -1 otherwise) and "B" the answer bytes. LOG
 * is opened for appending as the agent's log is, MIRROR as the agent opens its mirror. It ends
 * when the peer closes. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "anchor_link.h"

struct Step {
    char kind; /* 'L', 'M', 'S' or 'B' */
    char *text;
    size_t len;
};

struct Script {
    struct Step steps[64];
    int count;
};

static int load_script(const char *path, struct Script *s) {
    FILE *f = fopen(path, "r");
    if (!f) return -1;
    char line[4200];
    s->count = 0;
    while (fgets(line, sizeof line, f) && s->count < 64) {
        struct Step *st = &s->steps[s->count++];
        st->kind = line[0];
        st->text = strdup(line[1] == ' ' ? line + 2 : line + 1);
        st->len = strlen(st->text);
    }
    fclose(f);
    return 0;
}

static int run(const struct Script *s, int sock, int log, int mirror, int32_t len,
               const char *answer) {
    unsigned char wire[4] = {(unsigned char)len, (unsigned char)(len >> 8),
                             (unsigned char)(len >> 16), (unsigned char)(len >> 24)};
    for (int i = 0; i < s->count; i++) {
        const struct Step *st = &s->steps[i];
        int fail = 0;
        if (st->kind == 'L') fail = write_all(log, st->text, st->len);
        if (st->kind == 'M') fail = write_all(mirror, st->text, st->len);
        if (st->kind == 'S') fail = write_all(sock, wire, 4);
        if (st->kind == 'B' && len > 0) fail = write_all(sock, answer, (size_t)len);
        if (fail) return -1;
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 7) return 2;
    struct Script version, other;
    if (load_script(argv[4], &version) != 0 || load_script(argv[5], &other) != 0) return 2;
    int log = open(argv[2], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    int mirror = open(argv[3], O_RDWR | O_APPEND | O_CREAT, 0666);
    if (log < 0 || mirror < 0) return 1;
    int fd = connect_and_greet(argv[1]);
    if (fd < 0) return 1;
    const int32_t text_len = (int32_t)strlen(argv[6]);
    unsigned char buf[2048];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return 0;
        const int version_frame = n >= 8 && buf[7] == 0x00;
        if (run(version_frame ? &version : &other, fd, log, mirror, version_frame ? text_len : -1,
                argv[6]) != 0)
            return 1;
    }
}
