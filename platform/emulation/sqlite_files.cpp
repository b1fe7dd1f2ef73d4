// SQLite's file calls through the emulation of pretended mounts: see sqlite_files.h.
//
// SQLite's unix layer keeps its system calls in a table that may be replaced by name; this
// replaces the open, the writes and the close. An open goes through handset_open, which gives
// the kernel's answers of a pretended mount, and SQLite then does what it does on a real
// partition (a read-only connection after EROFS). The descriptors it opened for writing below
// a pretended mount are remembered, so each later write is judged against the mount as it is
// at that moment: refused on a read-only one, and refused when it would grow the file on a
// full one (a write over bytes the file already has needs no room).
#include "platform/sqlite_files.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/mount.h"
#include "platform/paths.h"

namespace {

typedef int (*OpenCall)(const char *, int, int);
typedef int (*CloseCall)(int);
typedef ssize_t (*WriteCall)(int, const void *, size_t);
typedef ssize_t (*PwriteCall)(int, const void *, size_t, off64_t);

struct SqliteFiles {
    std::mutex lock;
    std::map<int, std::string> watched;  // descriptor -> handset path, open for writing
    OpenCall open = nullptr;             // SQLite's own calls, which the replacements end in
    CloseCall close = nullptr;
    WriteCall write = nullptr;
    PwriteCall pwrite64 = nullptr;
};

SqliteFiles s_files;

// The handset path of a path SQLite names, or "" when it lies outside the handset root.
std::string handset_view(const char *path) {
    const char *root = handset_root();
    if (!root || !*root || !path) return std::string();
    std::string view = handset_unresolve(path);
    return view == path ? std::string() : view;
}

int emulated_open(const char *path, int flags, int mode) {
    std::string view = handset_view(path);
    if (view.empty()) return s_files.open(path, flags, mode);
    int fd = handset_open(view.c_str(), flags, (mode_t)mode);
    // handset_open refuses a new file on a full partition, the one thing it can refuse for a
    // program that then writes with plain write(2). A file system makes the empty file, though
    // (it costs an inode, not data), and refuses its data: here the writes are seen, so SQLite
    // meets exactly that, and reports a full disk rather than a journal it cannot open.
    if (fd < 0 && errno == ENOSPC && (flags & O_CREAT)) fd = s_files.open(path, flags, mode);
    if (fd >= 0 && (flags & O_ACCMODE) != O_RDONLY &&
        handset_find_mount(view.c_str(), nullptr) == 0) {
        std::lock_guard<std::mutex> guard(s_files.lock);
        s_files.watched[fd] = view;
    }
    return fd;
}

int emulated_close(int fd) {
    {
        std::lock_guard<std::mutex> guard(s_files.lock);
        s_files.watched.erase(fd);
    }
    return s_files.close(fd);
}

// The errno a write that ends at byte `end` of the file gets from its mount, or 0.
int write_fault(int fd, off64_t end) {
    std::string view;
    {
        std::lock_guard<std::mutex> guard(s_files.lock);
        auto it = s_files.watched.find(fd);
        if (it == s_files.watched.end()) return 0;
        view = it->second;
    }
    HandsetMount mount;
    if (handset_find_mount(view.c_str(), &mount) != 0) return 0;
    if (mount.read_only) return EROFS;
    long long size_kb, free_kb;
    struct stat st;
    if (handset_mount_space(mount, &size_kb, &free_kb) == 0 && free_kb <= 0 &&
        fstat(fd, &st) == 0 && end > st.st_size)
        return ENOSPC;
    return 0;
}

ssize_t emulated_write(int fd, const void *buf, size_t n) {
    off64_t at = lseek64(fd, 0, SEEK_CUR);
    if (int fault = at >= 0 ? write_fault(fd, at + (off64_t)n) : 0) {
        errno = fault;
        return -1;
    }
    return s_files.write(fd, buf, n);
}

ssize_t emulated_pwrite64(int fd, const void *buf, size_t n, off64_t at) {
    if (int fault = write_fault(fd, at + (off64_t)n)) {
        errno = fault;
        return -1;
    }
    return s_files.pwrite64(fd, buf, n, at);
}

// Replaces one call of SQLite's table and keeps the one it had in *saved. A build of SQLite
// without that call (it writes some other way) leaves *saved null, and is let be.
template <typename Call>
void replace_call(sqlite3_vfs *vfs, const char *name, Call replacement, Call *saved) {
    sqlite3_syscall_ptr old = vfs->xGetSystemCall(vfs, name);
    if (!old) return;
    *saved = reinterpret_cast<Call>(old);
    vfs->xSetSystemCall(vfs, name, reinterpret_cast<sqlite3_syscall_ptr>(replacement));
}

int install() {
    if (sqlite3_initialize() != SQLITE_OK) return -1;
    sqlite3_vfs *vfs = sqlite3_vfs_find("unix");
    if (!vfs || vfs->iVersion < 3 || !vfs->xSetSystemCall || !vfs->xGetSystemCall) return -1;
    // Without its own open and close, SQLite's files cannot be followed at all.
    if (!vfs->xGetSystemCall(vfs, "open") || !vfs->xGetSystemCall(vfs, "close")) return -1;
    replace_call<OpenCall>(vfs, "open", emulated_open, &s_files.open);
    replace_call<CloseCall>(vfs, "close", emulated_close, &s_files.close);
    replace_call<WriteCall>(vfs, "write", emulated_write, &s_files.write);
    replace_call<PwriteCall>(vfs, "pwrite64", emulated_pwrite64, &s_files.pwrite64);
    return 0;
}

}  // namespace

int handset_sqlite_init() {
    static const int result = install();
    return result;
}
