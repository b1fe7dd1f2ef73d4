// Mounting and unmounting in a host build: the root's table and the device's files linked in
// place (see mount.h). The table is rewritten under an flock of the table file, so that mount
// tools started side by side never lose each other's lines.
#include "platform/mount.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/backend.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace {

// A table file (a path on this machine), locked for the life of the object.
struct LockedTable {
    UniqueFd fd;  // closing it drops the lock
    explicit LockedTable(const std::string &file = handset_path("/proc/mounts"))
        : fd(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd.valid()) flock(fd.get(), LOCK_EX);
    }
    std::string read_all() const {
        std::string text;
        char buf[4096];
        ssize_t n;
        lseek(fd.get(), 0, SEEK_SET);
        while ((n = read(fd.get(), buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
        return text;
    }
    int write_all(const std::vector<HandsetMount> &table) const {
        std::string text;
        for (const HandsetMount &m : table)
            text +=
                m.device + " " + m.dir + " " + m.type + (m.read_only ? " ro" : " rw") + " 0 0\n";
        if (ftruncate(fd.get(), 0) != 0 ||
            pwrite(fd.get(), text.data(), text.size(), 0) != (ssize_t)text.size())
            return -1;
        return 0;
    }
};

std::string sidecar(const std::string &device, const char *name) {
    char buf[512];
    std::string file = "/sim" + device + "/" + name;  // "/dev/x" has its sidecars in "/sim/dev/x"
    if (handset_read_file(file.c_str(), buf, sizeof buf) < 0) return "";
    std::string text = buf;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Where the mount point's own folder waits while a file system covers it.
std::string covered_path(const std::string &dir) {
    std::string name = dir;
    for (char &c : name)
        if (c == '/') c = '_';
    return "/sim/mnt/covered" + name;
}

}  // namespace

int handset_mount_table_put(const std::string &table_file, const HandsetMount &mount) {
    LockedTable lock(table_file);
    if (!lock.fd.valid()) return -1;
    std::vector<HandsetMount> table = mount_table_parse(lock.read_all());
    bool replaced = false;
    for (HandsetMount &m : table) {
        if (m.dir != mount.dir) continue;
        m = mount;
        replaced = true;
    }
    if (!replaced) table.push_back(mount);
    return lock.write_all(table);
}

int handset_mount(const char *source, const char *target, const char *fstype, unsigned long flags) {
    std::string device = mount_path_clean(source), dir = mount_path_clean(target);
    if (device.empty() || dir.empty() || device[0] != '/' || dir[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (handset_stat(device.c_str(), &st) != 0) return -1;  // ENOENT: no such device
    if (handset_lstat(dir.c_str(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    std::string contents = sidecar(device, "contents");
    struct stat cs;
    if (contents.empty() || handset_stat(contents.c_str(), &cs) != 0 || !S_ISDIR(cs.st_mode)) {
        errno = EINVAL;  // nothing on the device that could be mounted
        return -1;
    }
    LockedTable lock;
    if (!lock.fd.valid()) return -1;
    std::vector<HandsetMount> table = mount_table_parse(lock.read_all());
    for (const HandsetMount &m : table) {
        if (m.dir == dir) {
            errno = EBUSY;
            return -1;
        }
    }
    std::string aside = covered_path(dir);
    if (handset_mkdirs("/sim/mnt/covered") != 0) return -1;
    if (rename(handset_path(dir).c_str(), handset_path(aside).c_str()) != 0) return -1;
    if (symlink(handset_path(contents).c_str(), handset_path(dir).c_str()) != 0) {
        int saved = errno;
        rename(handset_path(aside).c_str(), handset_path(dir).c_str());
        errno = saved;
        return -1;
    }
    HandsetMount m;
    m.device = device;
    m.dir = dir;
    m.type = fstype && *fstype ? fstype : "auto";
    m.read_only = (flags & HANDSET_MS_RDONLY) || sidecar(device, "read_only") == "1";
    table.push_back(m);
    return lock.write_all(table);
}

int handset_umount(const char *target) {
    std::string dir = mount_path_clean(target);
    LockedTable lock;
    if (!lock.fd.valid()) return -1;
    std::vector<HandsetMount> table = mount_table_parse(lock.read_all());
    for (size_t i = table.size(); i-- > 0;) {
        if (table[i].dir != dir) continue;
        std::string aside = covered_path(dir);
        if (unlink(handset_path(dir).c_str()) != 0 ||
            rename(handset_path(aside).c_str(), handset_path(dir).c_str()) != 0)
            return -1;
        table.erase(table.begin() + (long)i);
        return lock.write_all(table);
    }
    errno = EINVAL;  // not a mount point
    return -1;
}

int handset_mount_space(const HandsetMount &mount, long long *size_kb, long long *free_kb) {
    std::string size = sidecar(mount.device, "size_kb");
    if (size.empty()) return -1;
    std::string free_text = sidecar(mount.device, "free_kb");
    *size_kb = atoll(size.c_str());
    *free_kb = free_text.empty() ? *size_kb : atoll(free_text.c_str());
    return 0;
}
