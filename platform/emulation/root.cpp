// The handset root of a host build: the folder HANDSET_ROOT names, which `handset-sim init`
// made and marked, and the kernel's answers of the mounts that the root only pretends
// (platform/mount.h) on the calls of paths.h that meet them.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "platform/mount.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace {

thread_local const char *t_thread_root = nullptr;

}  // namespace

const char *handset_set_thread_root(const char *root) {
    const char *old = t_thread_root;
    t_thread_root = root;
    return old;
}

const char *handset_root() {
    if (t_thread_root) return *t_thread_root ? t_thread_root : nullptr;
    const char *env = getenv("HANDSET_ROOT");
    if (!env || !*env) return nullptr;
    return env;
}

int handset_mark_root(const char *root) {
    std::string folder = std::string(root) + "/sim";
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    std::string marker = std::string(root) + HANDSET_ROOT_MARKER;
    UniqueFd fd(open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) return -1;
    static const char kText[] = "A simulated handset root, made by `handset-sim init`.\n";
    return write(fd.get(), kText, sizeof kText - 1) == (ssize_t)(sizeof kText - 1) ? 0 : -1;
}

int handset_check_root(const char *root, std::string *why) {
    if (root && !*root) root = nullptr;
    std::string text;
    struct stat st;
    if (!root) {
        text =
            "HANDSET_ROOT is not set: a host build runs only in a handset root; make one with "
            "`handset-sim init ROOT` and set HANDSET_ROOT=ROOT (or run `handset-sim run`)";
    } else if (stat((std::string(root) + HANDSET_ROOT_MARKER).c_str(), &st) == 0 ||
               stat((std::string(root) + "/sim/scenario.json").c_str(), &st) == 0) {
        return 0;
    } else if (stat(root, &st) != 0) {
        text = std::string(root) + " is not a handset root; make one with `handset-sim init " +
               root + "`";
    } else {
        // init fills only a new or empty folder: it never empties one that holds something else.
        text = std::string(root) +
               " is not a handset root; make one in a new or empty folder with "
               "`handset-sim init ROOT`";
    }
    if (why) *why = text;
    return -1;
}

int handset_statfs(const char *path, struct statfs *st) {
    if (statfs(handset_path(path).c_str(), st) != 0) return -1;
    // A file system the root only pretends to mount reports the size its device stands for.
    HandsetMount mount;
    long long size_kb, free_kb;
    if (handset_find_mount(path, &mount) == 0 &&
        handset_mount_space(mount, &size_kb, &free_kb) == 0) {
        st->f_bsize = 4096;
        st->f_frsize = 4096;
        st->f_blocks = (fsblkcnt_t)(size_kb / 4);
        st->f_bfree = st->f_bavail = (fsblkcnt_t)(free_kb / 4);
    }
    return 0;
}

int handset_open(const char *path, int flags, mode_t mode) {
    // The kernel's answers on a mount the root pretends: a write-protected file system
    // refuses every write, a full one every new file.
    HandsetMount mount;
    bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC));
    if (writes && handset_find_mount(path, &mount) == 0) {
        struct stat st;
        long long size_kb, free_kb;
        if (mount.read_only) {
            errno = EROFS;
            return -1;
        }
        if ((flags & O_CREAT) && handset_stat(path, &st) != 0 &&
            handset_mount_space(mount, &size_kb, &free_kb) == 0 && free_kb <= 0) {
            errno = ENOSPC;
            return -1;
        }
    }
    return open(handset_path(path).c_str(), flags | O_CLOEXEC, mode);
}
