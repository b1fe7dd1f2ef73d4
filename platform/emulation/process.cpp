// Signals inside the handset root and the root's record of its processes, for a host build:
// see process.h.
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "platform/shell.h"

namespace {

// The entries this process holds, by pid: the file and the descriptor that holds its lock.
struct Entry {
    std::string file;
    int fd;
};
std::mutex s_lock;
std::map<pid_t, Entry> s_entries;

// The caller's PID namespace as the kernel numbers it ("pid:[4026531836]"); 0 when unknown.
// /proc/self is right even where /proc is the machine's: it names the caller as that /proc
// sees it.
unsigned long long pid_namespace() {
    char link[64];
    ssize_t n = readlink("/proc/self/ns/pid", link, sizeof link - 1);
    if (n <= 0) return 0;
    link[n] = '\0';
    const char *open = strchr(link, '[');
    return open ? strtoull(open + 1, nullptr, 10) : 0;
}

// The entry of `pid` of the caller's namespace in `root`; "" when the namespace is unknown,
// for then no entry could tell this namespace's pids from another's.
std::string entry_file(const char *root, pid_t pid) {
    unsigned long long ns = pid_namespace();
    if (!ns) return "";
    return std::string(root) + "/sim/processes/" + std::to_string(ns) + "." + std::to_string(pid);
}

// True when the root's record holds `pid` and the entry's holder still lives.
bool recorded(const char *root, pid_t pid) {
    std::string file = entry_file(root, pid);
    int fd = file.empty() ? -1 : open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

}  // namespace

int proc_record(pid_t pid) {
    return proc_record_in(handset_root(), pid);
}

int proc_record_in(const char *root, pid_t pid) {
    std::string file = root && *root && pid > 0 ? entry_file(root, pid) : "";
    if (file.empty()) {
        errno = EINVAL;
        return -1;
    }
    std::string folder = file.substr(0, file.rfind('/'));
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    // Locked before it takes its name, so no one ever finds the entry unheld.
    std::string draft = file + ".new";
    UniqueFd fd(open(draft.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) return -1;
    std::string text = std::to_string(pid) + "\n";
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || write(fd.get(), text.data(), text.size()) < 0 ||
        rename(draft.c_str(), file.c_str()) != 0) {
        int saved = errno;
        unlink(draft.c_str());
        errno = saved;
        return -1;
    }
    std::lock_guard<std::mutex> guard(s_lock);
    auto old = s_entries.find(pid);
    if (old != s_entries.end()) close(old->second.fd);
    s_entries[pid] = Entry{file, fd.release()};
    return 0;
}

void proc_forget(pid_t pid) {
    Entry entry;
    {
        std::lock_guard<std::mutex> guard(s_lock);
        auto it = s_entries.find(pid);
        if (it == s_entries.end()) return;
        entry = it->second;
        s_entries.erase(it);
    }
    // A process that recorded itself may have replaced our entry of it: that one stays.
    struct stat held, named;
    if (fstat(entry.fd, &held) == 0 && stat(entry.file.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        unlink(entry.file.c_str());
    close(entry.fd);
}

int proc_kill(pid_t pid, int sig) {
    const char *root = handset_root();
    if (!root || pid <= 0) {
        errno = ESRCH;
        return -1;
    }
    if (recorded(root, pid)) return kill(pid, sig);
    std::string simulated = "/proc/" + std::to_string(pid);
    struct stat st;
    if (handset_stat(simulated.c_str(), &st) != 0) {
        errno = ESRCH;
        return -1;
    }
    handset_mkdirs("/sim");
    FILE *log = handset_fopen("/sim/signals.log", "a");
    if (log) {
        fprintf(log, "%d %d\n", (int)pid, sig);
        fclose(log);
    }
    if (sig == SIGKILL || sig == SIGTERM || sig == SIGINT || sig == SIGHUP)
        shell_system(("rm -rf " + simulated).c_str());
    return 0;
}
