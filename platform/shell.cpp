// Shell command lines inside the handset root: see shell.h.
#include "platform/shell.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"

// Runs command lines under /bin/sh, first putting the handset root in front of their absolute
// paths and its tool folders first on PATH. The calls that run a line share spawn_shell, which
// forks, and wait_child, which reaps; the pid stays recorded with the process layer between the
// two. Streams from shell_popen are matched to their pid in a table under a mutex, so each must
// end in shell_pclose; shell_capture does both itself.
extern char **environ;

namespace {

std::mutex s_popen_lock;
std::map<FILE *, pid_t> s_popen_children;

bool starts_word(char prev) {
    return strchr(" \t\n;|&<>=(\"'`", prev) != nullptr;
}

// The child's environment: the parent's, with PATH and HANDSET_ROOT set for the root. Built
// before fork, so the child only calls exec.
struct ChildEnv {
    std::vector<std::string> strings;
    std::vector<char *> pointers;

    ChildEnv() {
        const char *root = handset_root();
        std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
        for (char **e = environ; *e; e++) {
            if (root && *root && (!strncmp(*e, "PATH=", 5) || !strncmp(*e, "HANDSET_ROOT=", 13)))
                continue;
            strings.emplace_back(*e);
        }
        if (root && *root) {
            strings.push_back("PATH=" + std::string(root) + "/system/bin:" + root +
                              "/system/xbin:" + path);
            strings.push_back(std::string("HANDSET_ROOT=") + root);
        }
        // Taken only once `strings` is complete: growing the vector could move the text, and the
        // pointers would dangle.
        for (auto &s : strings) pointers.push_back(&s[0]);
        pointers.push_back(nullptr);
    }
};

pid_t spawn_shell(const std::string &line, int child_fd, int target_fd, int other_fd) {
    ChildEnv env;
    const char *argv[] = {"sh", "-c", line.c_str(), nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        if (child_fd >= 0) {
            dup2(child_fd, target_fd);
            if (child_fd != target_fd) close(child_fd);
        }
        if (other_fd >= 0) close(other_fd);
        execve("/bin/sh", const_cast<char **>(argv), env.pointers.data());
        _exit(127);
    }
    // A process of the root, which proc_kill may signal until it is reaped.
    if (pid > 0) proc_record(pid);
    return pid;
}

// Gives the raw wait status, not the exit code: "exit 3" comes back as 768 (3 << 8). A signal
// handler that interrupts the wait does not end it.
int wait_child(pid_t pid) {
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            proc_forget(pid);
            return -1;
        }
    }
    proc_forget(pid);
    return status;
}

}  // namespace

std::string shell_resolve(const char *cmdline) {
    const char *root = handset_root();
    if (!root || !*root) return cmdline;
    std::string out;
    size_t root_len = strlen(root);
    // With root "/r", "cat /data/a >/r/b x/y" becomes "cat /r/data/a >/r/b x/y": the first path
    // starts a word, the second already lies in the root, and the slash in "x/y" follows a letter.
    for (const char *p = cmdline; *p; p++) {
        bool at_word = (p == cmdline) || starts_word(p[-1]);
        if (*p == '/' && at_word &&
            !(strncmp(p, root, root_len) == 0 && (p[root_len] == '/' || p[root_len] == '\0')))
            out += root;
        out += *p;
    }
    return out;
}

int shell_system(const char *cmdline) {
    if (!cmdline) return 1;
    pid_t pid = spawn_shell(shell_resolve(cmdline), -1, -1, -1);
    if (pid < 0) return -1;
    return wait_child(pid);
}

int shell_system_at(const char *dir, const char *cmdline) {
    if (!cmdline || !dir) return 1;
    std::string quoted = "'";
    // A quote inside single quotes must close, escape and reopen them: it's becomes 'it'\''s'.
    for (char c : handset_path(dir)) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    pid_t pid = spawn_shell("cd " + quoted + " && " + shell_resolve(cmdline), -1, -1, -1);
    if (pid < 0) return -1;
    return wait_child(pid);
}

FILE *shell_popen(const char *cmdline, const char *mode) {
    bool reading = mode && mode[0] == 'r';
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    int parent_end = reading ? fds[0] : fds[1];
    int child_end = reading ? fds[1] : fds[0];
    pid_t pid = spawn_shell(shell_resolve(cmdline), child_end, reading ? 1 : 0, parent_end);
    // The parent must drop its copy of the child's end, or a reader would never see end of file
    // after the command exits.
    close(child_end);
    if (pid < 0) {
        close(parent_end);
        return nullptr;
    }
    FILE *f = fdopen(parent_end, reading ? "r" : "w");
    if (!f) {
        close(parent_end);
        kill(pid, SIGKILL);
        wait_child(pid);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(s_popen_lock);
    s_popen_children[f] = pid;
    return f;
}

int shell_pclose(FILE *stream) {
    pid_t pid;
    {
        std::lock_guard<std::mutex> guard(s_popen_lock);
        auto it = s_popen_children.find(stream);
        if (it == s_popen_children.end()) return -1;
        pid = it->second;
        // Erased before fclose, since another thread's shell_popen may get the same FILE address
        // as soon as the stream is freed.
        s_popen_children.erase(it);
    }
    // Closed before the wait: a command that reads its input to the end would otherwise never
    // exit.
    fclose(stream);
    return wait_child(pid);
}

int shell_capture(const char *cmdline, std::string &out, size_t max_bytes) {
    out.clear();
    FILE *f = shell_popen(cmdline, "r");
    if (!f) return -1;
    char buf[4096];
    size_t n;
    // Reads on past max_bytes and drops the rest, so a talkative command is not stuck on a full
    // pipe and ends with its own status.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        if (out.size() < max_bytes)
            out.append(buf, n < max_bytes - out.size() ? n : max_bytes - out.size());
    return shell_pclose(f);
}
