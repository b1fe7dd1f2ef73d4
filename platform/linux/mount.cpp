// Mounting and unmounting on a handset: the kernel's own calls (see mount.h).
#include "platform/mount.h"

#include <sys/mount.h>

int handset_mount(const char *source, const char *target, const char *fstype, unsigned long flags) {
    return mount(source, target, fstype, flags, nullptr);
}

int handset_umount(const char *target) {
    return umount(target);
}
