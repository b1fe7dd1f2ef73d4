// Device nodes of a handset: the kernel's nodes, opened, closed and asked as they stand.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/device.h"

int dev_open(const char *path, int flags) {
    return open(path, flags | O_CLOEXEC, 0644);
}

int dev_close(int fd) {
    return close(fd);
}

int dev_ioctl(int fd, unsigned long request, void *arg) {
    return ioctl(fd, request, arg);
}
