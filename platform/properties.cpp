// File-backed system properties and init's service control, shared by both builds: see
// properties.h.
#include "platform/properties.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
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

// Reads the whole store into `text` (whose capacity is kept from one call to the next) and
// returns its length. The caller holds the lock, so the file cannot change meanwhile: a read
// that fills less than the room it was given reached the end.
size_t read_store_text(int fd, std::string &text) {
    size_t used = 0;
    for (;;) {
        if (text.size() < used + 4096) text.resize(used + 16384);
        const size_t room = text.size() - used;
        ssize_t n = pread(fd, &text[used], room, (off_t)used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += (size_t)n;
        if ((size_t)n < room) break;
    }
    return used;
}

// Calls `each(key, key_len, value, value_len)` for every "key=value" line of `text`; comments
// and other lines are skipped.
template <class Each>
void for_each_property(const char *text, size_t size, Each each) {
    size_t pos = 0;
    while (pos < size) {
        const char *line = text + pos;
        const char *nl = static_cast<const char *>(memchr(line, '\n', size - pos));
        const size_t line_len = nl ? (size_t)(nl - line) : size - pos;
        const char *eq = static_cast<const char *>(memchr(line, '=', line_len));
        if (line_len > 0 && line[0] != '#' && eq)
            each(line, (size_t)(eq - line), eq + 1, line_len - (size_t)(eq - line) - 1);
        pos += line_len + 1;
    }
}

// The store as lookups read it: kept open between them (one open, lock and close per lookup
// cost more than the lookup itself), and given up when the root changes, when the file was
// replaced or removed (the simulator writes a new file and renames it over the old one), and
// in a forked child, whose inherited descriptor would share its flock with the parent's. An
// update rewrites the file in place under the exclusive lock, so the open descriptor sees it.
struct ReadStore {
    std::mutex lock;  // one lookup at a time: the flock belongs to the shared descriptor
    int fd = -1;
    std::string root;  // the root the descriptor was opened in
    dev_t dev = 0;
    ino_t ino = 0;
    std::string text;  // the last lookup's text, its room reused by the next
};

void forget_store(ReadStore &s) {
    if (s.fd >= 0) close(s.fd);
    s.fd = -1;
}

ReadStore &read_store_instance() {
    static ReadStore *store = [] {
        auto *s = new ReadStore;  // never destroyed: threads may still look up at exit
        pthread_atfork([] { read_store_instance().lock.lock(); },
                       [] { read_store_instance().lock.unlock(); },
                       [] {
                           ReadStore &c = read_store_instance();
                           forget_store(c);
                           c.lock.unlock();
                       });
        return s;
    }();
    return *store;
}

// Called with s.lock held: the store's descriptor for `root`, opened (and made) if need be,
// or -1.
int read_store_fd_locked(ReadStore &s, const char *root) {
    struct stat st;
    if (s.fd >= 0) {
        // The inode check also catches a descriptor some other code closed and reused.
        if (s.root == root && fstat(s.fd, &st) == 0 && st.st_nlink > 0 && st.st_ino == s.ino &&
            st.st_dev == s.dev)
            return s.fd;
        close(s.fd);
        s.fd = -1;
    }
    const std::string store = handset_path(platform_state_path("properties"));
    int fd = open(store.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && errno == ENOENT && handset_mkdirs(platform_state_dir()) == 0)
        fd = open(store.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    s.fd = fd;
    s.root = root;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    return fd;
}

std::map<std::string, std::string> read_store(int fd) {
    std::map<std::string, std::string> props;
    std::string text;
    const size_t len = read_store_text(fd, text);
    for_each_property(text.data(), len, [&](const char *k, size_t kn, const char *v, size_t vn) {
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
    const char *root = handset_root();
    size_t n = 0;
    bool found = false;
    if (root && key) {
        ReadStore &s = read_store_instance();
        std::lock_guard<std::mutex> guard(s.lock);
        int fd = read_store_fd_locked(s, root);
        int locked = 0;
        while (fd >= 0 && (locked = flock(fd, LOCK_SH)) != 0 && errno == EINTR) {
        }
        if (fd >= 0 && locked != 0) {
            // Unlocked, the text could be caught half rewritten: no answer rather than a wrong
            // one, and the next lookup opens the store afresh.
            forget_store(s);
            fd = -1;
        }
        if (fd >= 0) {
            const size_t len = read_store_text(fd, s.text);
            flock(fd, LOCK_UN);
            // A lookup scans the text: the agent asks for a value in every version answer.
            const char *v = nullptr;
            size_t vn = 0;
            const size_t key_len = strlen(key);
            for_each_property(s.text.data(), len,
                              [&](const char *k, size_t kn, const char *at, size_t at_len) {
                                  if (kn == key_len && memcmp(k, key, kn) == 0) {
                                      v = at;
                                      vn = at_len;
                                  }
                              });
            if (v && vn > 0) {
                n = vn < PROPERTY_VALUE_MAX - 1 ? vn : PROPERTY_VALUE_MAX - 1;
                memcpy(value, v, n);
                found = true;
            }
        }
    }
    if (!found && default_value) {
        n = strnlen(default_value, PROPERTY_VALUE_MAX - 1);
        memcpy(value, default_value, n);
    }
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
