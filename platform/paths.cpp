// Handset path resolution, shared by both builds: see paths.h. Where the root is, and what a
// host build's pretended mounts refuse, is the backend's (platform/linux/paths.cpp,
// platform/emulation/root.cpp).
#include "platform/paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/unique_fd.h"

int handset_require_root(const char *program) {
    std::string why;
    if (handset_check_root(handset_root(), &why) == 0) return 0;
    fprintf(stderr, "%s: %s\n", program, why.c_str());
    return -1;
}

static size_t root_prefix_len(const char *root, const char *path) {
    size_t n = strlen(root);
    if (n && strncmp(path, root, n) == 0 && (path[n] == '/' || path[n] == '\0')) return n;
    return 0;
}

std::string handset_path(const char *path) {
    if (!path) return std::string();
    const char *root = handset_root();
    if (path[0] != '/') return path;
    // A host build without a root has no handset to look in: an absolute handset path names no
    // file at all, so a late thread of a program (or a test whose root has gone) can never
    // touch the machine's own "/sim" or "/dev".
    if (!root) return std::string();
    if (!*root || root_prefix_len(root, path)) return path;
    std::string out(root);
    out += path;
    return out;
}

std::string handset_unresolve(const char *host_path) {
    const char *root = handset_root();
    if (!root || !*root) return host_path;
    size_t n = root_prefix_len(root, host_path);
    if (!n) return host_path;
    std::string rest(host_path + n);
    return rest.empty() ? "/" : rest;
}

FILE *handset_fopen(const char *path, const char *mode) {
    return fopen(handset_path(path).c_str(), mode);
}
DIR *handset_opendir(const char *path) {
    return opendir(handset_path(path).c_str());
}
int handset_stat(const char *path, struct stat *st) {
    return stat(handset_path(path).c_str(), st);
}
int handset_lstat(const char *path, struct stat *st) {
    return lstat(handset_path(path).c_str(), st);
}
int handset_access(const char *path, int mode) {
    return access(handset_path(path).c_str(), mode);
}
int handset_unlink(const char *path) {
    return unlink(handset_path(path).c_str());
}
int handset_mkdir(const char *path, mode_t mode) {
    return mkdir(handset_path(path).c_str(), mode);
}
int handset_mkdirs(const char *path, mode_t mode) {
    std::string host = handset_path(path);
    for (size_t pos = 1; pos <= host.size(); pos++) {
        if (pos != host.size() && host[pos] != '/') continue;
        std::string part = host.substr(0, pos);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return -1;
    }
    return 0;
}

int handset_chmod(const char *path, mode_t mode) {
    return chmod(handset_path(path).c_str(), mode);
}

ssize_t handset_readlink(const char *path, char *buf, size_t size) {
    if (size == 0) return -1;
    ssize_t n = readlink(handset_path(path).c_str(), buf, size - 1);
    if (n < 0) return -1;
    buf[n] = '\0';
    // A root built with absolute links that point into the root reads back as handset paths.
    std::string view = handset_unresolve(buf);
    if (view.size() >= size) view.resize(size - 1);
    memcpy(buf, view.c_str(), view.size() + 1);
    return (ssize_t)view.size();
}

int handset_realpath(const char *path, std::string &out) {
    char buf[PATH_MAX];
    if (!realpath(handset_path(path).c_str(), buf)) return -1;
    out = handset_unresolve(buf);
    return 0;
}

int handset_read_file(const char *path, char *buf, size_t size, bool *opened) {
    if (opened) *opened = false;
    if (size == 0) return -1;
    buf[0] = '\0';
    UniqueFd fd(handset_open(path, O_RDONLY));
    if (!fd.valid()) return -1;
    if (opened) *opened = true;
    size_t got = 0;
    while (got + 1 < size) {
        ssize_t n = read(fd.get(), buf + got, size - 1 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;  // a driver that fails the read has no value to give
        if (n == 0) break;
        got += (size_t)n;
        buf[got] = '\0';
    }
    return (int)got;
}

int handset_write_file(const char *path, const void *data, size_t len, bool *opened) {
    if (opened) *opened = false;
    UniqueFd fd(handset_open(path, O_WRONLY | O_TRUNC));
    if (!fd.valid()) return -1;
    if (opened) *opened = true;
    ssize_t n = write(fd.get(), data, len);  // a sysfs attribute takes its value in one write
    return n < 0 ? -1 : (int)n;
}

int handset_write_file(const char *path, const char *text) {
    return handset_write_file(path, text, strlen(text));
}
