// File-backed system properties: see properties.h.
#include "platform/properties.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"

namespace {

const char kStore[] = "/sim/properties";

// Holds the store open with an flock for the life of the object.
class StoreLock {
public:
    explicit StoreLock(int op) {
        fd_ = open(handset_path(kStore).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0 && errno == ENOENT && handset_mkdirs("/sim") == 0)
            fd_ = open(handset_path(kStore).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) flock(fd_, op);
    }
    ~StoreLock() {
        if (fd_ >= 0) close(fd_);  // closing releases the lock
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

std::map<std::string, std::string> read_store(int fd) {
    std::map<std::string, std::string> props;
    std::string text;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, (size_t)n);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        props[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return props;
}

int write_store(int fd, const std::map<std::string, std::string> &props) {
    std::string text;
    for (const auto &kv : props) text += kv.first + "=" + kv.second + "\n";
    if (ftruncate(fd, 0) != 0) return -1;
    if (pwrite(fd, text.data(), text.size(), 0) != (ssize_t)text.size()) return -1;
    return 0;
}

bool valid_service_name(const char *name) {
    if (!*name || strlen(name) >= PROPERTY_KEY_MAX) return false;
    for (const char *p = name; *p; p++)
        if (*p == '/' || *p == '.' || *p == ' ') return false;
    return true;
}

// init's answer to ctl.start / ctl.stop, applied to the store under its lock.
void control_service(std::map<std::string, std::string> &props, const char *name, bool start) {
    if (!valid_service_name(name)) return;
    std::string svc = std::string("/sim/services/") + name;
    if (handset_access((svc + ".stuck").c_str(), F_OK) == 0) return;
    const char *state = start ? "running" : "stopped";
    props[std::string("init.svc.") + name] = state;
    handset_mkdirs("/sim/services");
    FILE *f = handset_fopen(svc.c_str(), "w");
    if (f) {
        fprintf(f, "%s\n", state);
        fclose(f);
    }
}

}  // namespace

int property_get(const char *key, char *value, const char *default_value) {
    std::string found;
    if (handset_root() && key) {
        StoreLock lock(LOCK_SH);
        if (lock.fd() >= 0) {
            auto props = read_store(lock.fd());
            auto it = props.find(key);
            if (it != props.end()) found = it->second;
        }
    }
    if (found.empty() && default_value) found = default_value;
    size_t n = found.size() < PROPERTY_VALUE_MAX - 1 ? found.size() : PROPERTY_VALUE_MAX - 1;
    memcpy(value, found.data(), n);
    value[n] = '\0';
    return (int)n;
}

int property_set(const char *key, const char *value) {
    if (!key || !value || strlen(key) >= PROPERTY_KEY_MAX || strlen(value) >= PROPERTY_VALUE_MAX ||
        strchr(key, '=') || strchr(key, '\n') || strchr(value, '\n')) {
        errno = EINVAL;
        return -1;
    }
    if (!handset_root()) return -1;
    StoreLock lock(LOCK_EX);
    if (lock.fd() < 0) return -1;
    auto props = read_store(lock.fd());
    if (strcmp(key, "ctl.start") == 0 || strcmp(key, "ctl.stop") == 0) {
        control_service(props, value, strcmp(key, "ctl.start") == 0);
    } else {
        props[key] = value;
    }
    return write_store(lock.fd(), props);
}
