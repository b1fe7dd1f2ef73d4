// Local sockets by name: see socket_local.h.
#include "platform/socket_local.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace {

// Fills addr; returns its length, or -1 when the name does not fit.
socklen_t make_address(const char *name, int namespace_id, sockaddr_un &addr) {
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const char *root = handset_root();
    std::string path;
    if (namespace_id == ANDROID_SOCKET_NAMESPACE_FILESYSTEM) {
        // A file the caller names: a handset path inside a root, and a host tool's own file
        // (a station serving several roots names each socket by its full path) without one.
        path = root ? handset_path(name) : name;
    } else if (root && *root) {
        path = std::string(root) + "/dev/socket/" + name;
    } else if (namespace_id == ANDROID_SOCKET_NAMESPACE_RESERVED) {
        path = std::string("/dev/socket/") + name;
    } else {  // the abstract namespace on a handset: a leading NUL byte
        size_t n = strlen(name);
        if (n + 1 > sizeof addr.sun_path) return (socklen_t)-1;
        memcpy(addr.sun_path + 1, name, n);
        return (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + n);
    }
    if (path.size() + 1 > sizeof addr.sun_path) return (socklen_t)-1;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return (socklen_t)(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

}  // namespace

int socket_local_client(const char *name, int namespace_id, int type) {
    sockaddr_un addr;
    socklen_t len = make_address(name, namespace_id, addr);
    if (len == (socklen_t)-1) {
        errno = ENAMETOOLONG;
        return -1;
    }
    UniqueFd fd(socket(AF_LOCAL, type | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return -1;
    if (connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), len) != 0) return -1;
    return fd.release();
}

int socket_local_server(const char *name, int namespace_id, int type) {
    sockaddr_un addr;
    socklen_t len = make_address(name, namespace_id, addr);
    if (len == (socklen_t)-1) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (addr.sun_path[0]) {
        unlink(addr.sun_path);
        std::string dir(addr.sun_path);
        dir.resize(dir.rfind('/'));
        handset_mkdirs(dir.c_str());
    }
    UniqueFd fd(socket(AF_LOCAL, type | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return -1;
    if (bind(fd.get(), reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
        ((type & 0xf) == SOCK_STREAM && listen(fd.get(), 8) != 0))
        return -1;
    return fd.release();
}
