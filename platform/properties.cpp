// File-backed system properties and init's service control, shared by both builds: see
// properties.h.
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

#include "platform/backend.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace {

// Holds the store open with an flock for the life of the object.
class StoreLock {
  public:
    explicit StoreLock(int op) {
        std::string store = handset_path(platform_state_path("properties"));
        fd_.reset(open(store.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (!fd_.valid() && errno == ENOENT && handset_mkdirs(platform_state_dir()) == 0)
            fd_.reset(open(store.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (fd_.valid()) flock(fd_.get(), op);
    }
    int fd() const { return fd_.get(); }

  private:
    UniqueFd fd_;  // closing releases the lock
};

// The store's text. The caller holds the lock, so the file cannot change meanwhile: a read
// that fills less than the buffer reached the end.
std::string read_store_text(int fd) {
    std::string text;
    char buf[16384];
    for (off_t at = 0;;) {
        ssize_t n = pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, (size_t)n);
        at += n;
        if ((size_t)n < sizeof buf) break;
    }
    return text;
}

// Calls `each(key, value)` for every "key=value" line; comments and other lines are skipped.
template <class Each>
void for_each_property(const std::string &text, Each each) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        size_t eq = text.find('=', pos);
        if (nl > pos && text[pos] != '#' && eq < nl)
            each(text.data() + pos, eq - pos, text.data() + eq + 1, nl - eq - 1);
        pos = nl + 1;
    }
}

std::map<std::string, std::string> read_store(int fd) {
    std::map<std::string, std::string> props;
    for_each_property(read_store_text(fd), [&](const char *k, size_t kn, const char *v, size_t vn) {
        props[std::string(k, kn)] = std::string(v, vn);
    });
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
    if (!valid_service_name(name) || !service_control_allowed(name)) return;
    const char *state = start ? "running" : "stopped";
    props[std::string("init.svc.") + name] = state;
    service_state_recorded(name, state);
}

}  // namespace

int property_get(const char *key, char *value, const char *default_value) {
    std::string found;
    if (handset_root() && key) {
        StoreLock lock(LOCK_SH);
        if (lock.fd() >= 0) {
            // A lookup scans the text: the agent asks for a value in every version answer.
            size_t key_len = strlen(key);
            for_each_property(read_store_text(lock.fd()),
                              [&](const char *k, size_t kn, const char *v, size_t vn) {
                                  if (kn == key_len && memcmp(k, key, kn) == 0) found.assign(v, vn);
                              });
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
