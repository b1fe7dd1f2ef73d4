// Device nodes of a host build's root and the dispatch of ioctl requests to the emulated
// drivers: see device.h and device_emulation.h.
#include "platform/emulation/device_emulation.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <mutex>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "platform/emulation/record_line.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace {

struct OpenNode {
    std::string path;
    bool emulated;       // not a real character device: ioctl goes to the emulations
    std::string reader;  // this open's own reader FIFO of a fanned-out stream (host path)
    std::shared_ptr<DevOpenState> state;  // the emulation's, kept alive during a request
};

std::mutex s_nodes_lock;
std::unordered_map<int, OpenNode> s_nodes;

std::vector<DevIoctlEmulation> &emulations() {
    static std::vector<DevIoctlEmulation> table;  // filled before main, read-only afterwards
    return table;
}

int connect_unix(const std::string &host_path, int flags) {
    int type = SOCK_STREAM | SOCK_CLOEXEC | ((flags & O_NONBLOCK) ? SOCK_NONBLOCK : 0);
    UniqueFd fd(socket(AF_UNIX, type, 0));
    if (!fd.valid()) return -1;
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (host_path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(addr.sun_path, host_path.c_str(), host_path.size() + 1);
    if (connect(fd.get(), reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0 &&
        errno != EINPROGRESS)
        return -1;
    return fd.release();
}

// A reader FIFO of its own for a fanned-out event stream (see device_emulation.h). Returns the
// descriptor, or -1 when the node is not fanned out.
int open_reader(const std::string &handset_node, const std::string &host_node, int flags,
                std::string &reader) {
    std::string dir = handset_path(("/sim" + handset_node + "/readers").c_str());
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    static std::atomic<unsigned> s_count{0};
    for (int attempt = 0; attempt < 100; attempt++) {
        reader = dir + "/r-" + std::to_string(getpid()) + "-" + std::to_string(s_count++);
        if (mkfifo(reader.c_str(), 0600) == 0) break;
        if (errno != EEXIST) return -1;
    }
    int fd = open(reader.c_str(), ((flags & ~O_ACCMODE) | O_RDWR) | O_CLOEXEC);
    if (fd < 0) {
        unlink(reader.c_str());
        return -1;
    }
    flock(fd, LOCK_EX);  // held while open: the simulator drops readers whose lock is free
    // Reports written before anyone read the stream wait in the node: the first reader gets them.
    UniqueFd node(open(host_node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (node.valid()) {
        char buf[4096];
        for (ssize_t n; (n = read(node.get(), buf, sizeof buf)) > 0;)
            if (write(fd, buf, (size_t)n) != n) break;
    }
    return fd;
}

bool sidecar_path_ok(const char *name) {
    return name && *name && !strstr(name, "..");
}

// A driver that is still busy refuses opens: when the node's sidecar "open_fails" holds N > 0,
// this open fails with EBUSY and N counts down by one.
bool open_refused(const std::string &handset_node) {
    std::string file = "/sim" + handset_node + "/open_fails";
    char buf[32];
    if (handset_read_file(file.c_str(), buf, sizeof buf) <= 0) return false;
    long n = strtol(buf, nullptr, 10);
    if (n <= 0) return false;
    handset_write_file(file.c_str(), (std::to_string(n - 1) + "\n").c_str());
    errno = EBUSY;
    return true;
}

}  // namespace

void dev_register_ioctl(const DevIoctlEmulation &emulation) {
    emulations().push_back(emulation);
}

int dev_open(const char *path, int flags) {
    std::string host = handset_path(path);
    struct stat st;
    bool exists = stat(host.c_str(), &st) == 0;
    int fd;
    bool emulated = true;
    std::string handset_node = handset_unresolve(host.c_str()), reader;
    if (exists && !S_ISCHR(st.st_mode) && open_refused(handset_node)) return -1;
    if (exists && S_ISFIFO(st.st_mode)) {
        fd = open_reader(handset_node, host, flags, reader);
        if (fd < 0) {
            reader.clear();
            fd = open(host.c_str(), ((flags & ~O_ACCMODE) | O_RDWR) | O_CLOEXEC);
        }
    } else if (exists && S_ISSOCK(st.st_mode)) {
        fd = connect_unix(host, flags);
    } else {
        fd = open(host.c_str(), flags | O_CLOEXEC, 0644);
        emulated = !(exists && S_ISCHR(st.st_mode));
    }
    if (fd < 0) return -1;
    std::lock_guard<std::mutex> guard(s_nodes_lock);
    s_nodes[fd] = OpenNode{handset_node, emulated, reader, nullptr};
    return fd;
}

int dev_close(int fd) {
    std::string reader;
    {
        std::lock_guard<std::mutex> guard(s_nodes_lock);
        auto it = s_nodes.find(fd);
        if (it != s_nodes.end()) {
            reader = it->second.reader;
            s_nodes.erase(it);
        }
    }
    if (!reader.empty()) unlink(reader.c_str());
    return close(fd);
}

std::string dev_path_of(int fd) {
    std::lock_guard<std::mutex> guard(s_nodes_lock);
    auto it = s_nodes.find(fd);
    return it == s_nodes.end() ? std::string() : it->second.path;
}

int dev_ioctl(int fd, unsigned long request, void *arg) {
    OpenNode node;
    {
        std::lock_guard<std::mutex> guard(s_nodes_lock);
        auto it = s_nodes.find(fd);
        if (it == s_nodes.end()) {
            // Not opened through dev_open: a real descriptor, the real request.
            return ioctl(fd, request, arg);
        }
        node = it->second;
    }
    if (!node.emulated) return ioctl(fd, request, arg);
    for (const auto &e : emulations()) {
        if ((request & e.mask) != e.request) continue;
        if (e.path_prefix && *e.path_prefix &&
            strncmp(node.path.c_str(), e.path_prefix, strlen(e.path_prefix)) != 0)
            continue;
        // "/dev/graphics/fb0" has its sidecars in "/sim/dev/graphics/fb0".
        DevNode view{fd, node.path, "/sim" + node.path, node.state};
        return e.handler(view, request, arg);
    }
    errno = ENOTTY;  // what a driver answers to a request it does not know
    return -1;
}

std::shared_ptr<DevOpenState> DevNode::keep_state(std::unique_ptr<DevOpenState> kept) const {
    std::lock_guard<std::mutex> guard(s_nodes_lock);
    auto it = s_nodes.find(fd);
    if (it == s_nodes.end()) return nullptr;
    if (!it->second.state) it->second.state = std::move(kept);
    return it->second.state;
}

long DevNode::read_long(const char *name, long fallback) const {
    std::string text;
    if (!read_text(name, text)) return fallback;
    char *end = nullptr;
    errno = 0;
    long v = strtol(text.c_str(), &end, 0);
    if (end == text.c_str() || errno) return fallback;
    return v;
}

bool DevNode::read_text(const char *name, std::string &out) const {
    if (!sidecar_path_ok(name)) return false;
    char buf[4096];
    int n = handset_read_file((sidecar + "/" + name).c_str(), buf, sizeof buf);
    if (n < 0) return false;
    out.assign(buf, (size_t)n);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return true;
}

bool DevNode::write_text(const char *name, const std::string &text) const {
    if (!sidecar_path_ok(name)) return false;
    std::string host = handset_path(sidecar + "/" + name);
    handset_mkdirs(sidecar.c_str());
    std::string tmp = host + ".tmp";
    UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) return false;
    std::string line = text + "\n";
    bool ok = write(fd.get(), line.data(), line.size()) == (ssize_t)line.size();
    fd.reset();
    // Readers in other processes see the old value or the new one, never half of it.
    return ok && rename(tmp.c_str(), host.c_str()) == 0;
}

void DevNode::append_line(const char *name, const std::string &line) const {
    if (!sidecar_path_ok(name)) return;
    handset_mkdirs(sidecar.c_str());
    sim_record_line(handset_path(sidecar + "/" + name), line + "\n");
}

bool DevNode::exists(const char *name) const {
    return sidecar_path_ok(name) && handset_access((sidecar + "/" + name).c_str(), F_OK) == 0;
}
