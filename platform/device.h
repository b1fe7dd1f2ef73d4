// Device nodes as the programs see them: open / close / read / write / poll / ioctl / mmap.
//
// Paths are handset paths. On a handset these are the kernel's own calls on its nodes. In a
// host build a node in the root is an ordinary object: a regular file is opened as a file (the
// framebuffer, sysfs-like files), a FIFO is opened read-write so the opener never blocks and
// never sees end-of-file (event streams), a Unix socket is connected (request/response
// channels such as the modem's), and a real character device is itself; an ioctl on a node
// that is not a real character device is answered by the emulation of its driver
// (platform/emulation/device_emulation.h).
#pragma once

#include <poll.h>
#include <sys/types.h>

int dev_open(const char *path, int flags);
int dev_close(int fd);
ssize_t dev_read(int fd, void *buf, size_t len);
ssize_t dev_write(int fd, const void *buf, size_t len);
int dev_poll(struct pollfd *fds, nfds_t count, int timeout_ms);
int dev_ioctl(int fd, unsigned long request, void *arg);
// For requests whose argument is a value rather than an address.
int dev_ioctl_value(int fd, unsigned long request, unsigned long value);
void *dev_mmap(void *addr, size_t len, int prot, int flags, int fd, off_t offset);
int dev_munmap(void *addr, size_t len);
