// Mounting and unmounting file systems, as the handset's mount(2) and umount(2) do, and the
// mount table ("/proc/mounts") that tells which mount holds a path.
//
// On a handset these are the system calls. A host build mounts nothing: a mount is recorded
// as a line of the root's "/proc/mounts" ("DEVICE DIR TYPE OPTIONS 0 0", as the kernel lists
// them) and the device's files appear at the mount point: the folder that the device's
// sidecar file "/sim<device>/contents" names (a handset path) is linked in place of the
// mount point, whose own folder is kept aside until the unmount. The sidecar also gives the
// file system's size ("size_kb", "free_kb") for handset_statfs and its write protection
// ("read_only" 1: mounted read-only, as the kernel does with a write-protected card).
// Errors are the kernel's: a missing device ENOENT, a mount point in use EBUSY, a device
// without a file system EINVAL, unmounting what is not mounted EINVAL.
#pragma once

#include <string>

enum : unsigned long {
    HANDSET_MS_RDONLY = 1,  // MS_RDONLY
};

// Handset paths. 0, or -1 with errno set.
int handset_mount(const char *source, const char *target, const char *fstype, unsigned long flags);
int handset_umount(const char *target);

// One line of the mount table.
struct HandsetMount {
    std::string device;  // handset path of the mounted device
    std::string dir;     // handset path of the mount point
    std::string type;
    bool read_only = false;
};

// The mount whose mount point holds the handset path (the longest match): 0, or -1 when none.
int handset_find_mount(const char *path, HandsetMount *out);
// The whole table as "/proc/mounts" holds it ("" when it cannot be read).
std::string handset_mount_table();

// The simulator's side of a mount that a handset has from its start (a partition that init
// mounts): adds the line of `mount.dir` to a root's table file (a path on this machine), or
// replaces the line that is there, as a remount does, under the lock the mount calls take.
// 0, or -1 with errno set. Host builds only.
int handset_mount_table_put(const std::string &table_file, const HandsetMount &mount);

// The size and free space the device's sidecar gives (kilobytes): 0, or -1 when the sidecar
// says nothing (the mount point's own statistics then stand). Host builds only.
int handset_mount_space(const HandsetMount &mount, long long *size_kb, long long *free_kb);
