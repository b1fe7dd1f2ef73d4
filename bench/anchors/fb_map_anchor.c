/* The start-up anchor: the least a program that shows a frame must do. It opens the handset
 * root's framebuffer file, maps it shared for reading and writing, and exits. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(void) {
    const char *root = getenv("HANDSET_ROOT");
    char path[4096];
    snprintf(path, sizeof path, "%s/dev/graphics/fb0", root ? root : "");
    int fd = open(path, O_RDWR);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return 1;
    void *map = mmap(NULL, (size_t)st.st_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return map == MAP_FAILED ? 1 : 0;
}
