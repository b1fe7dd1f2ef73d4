// Device node calls that are the kernel's own in both builds: see device.h. Opening, closing
// and ioctl are the backend's (platform/linux/device.cpp, platform/emulation/device.cpp).
#include "platform/device.h"

#include <sys/mman.h>
#include <unistd.h>

ssize_t dev_read(int fd, void *buf, size_t len) {
    return read(fd, buf, len);
}

ssize_t dev_write(int fd, const void *buf, size_t len) {
    return write(fd, buf, len);
}

int dev_poll(struct pollfd *fds, nfds_t count, int timeout_ms) {
    return poll(fds, count, timeout_ms);
}

int dev_ioctl_value(int fd, unsigned long request, unsigned long value) {
    return dev_ioctl(fd, request, reinterpret_cast<void *>(value));
}

void *dev_mmap(void *addr, size_t len, int prot, int flags, int fd, off_t offset) {
    return mmap(addr, len, prot, flags, fd, offset);
}

int dev_munmap(void *addr, size_t len) {
    return munmap(addr, len);
}
