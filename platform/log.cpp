// Android log stand-in, shared by both builds: see log.h. Where the lines go is the backend's
// (platform/linux/log.cpp: the system log; platform/emulation/log.cpp: the root's log file).
#include "platform/log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>
#include <unistd.h>

#include "platform/backend.h"

namespace {

std::mutex s_log_lock;  // orders the lines of one process; O_APPEND orders processes

// The pid of every line, asked of the kernel once per process, and whether lines go to
// standard error too, looked up in the environment once per process: both are asked again by a
// forked child (which may set HANDSET_LOG_STDERR before its first line).
std::atomic<int> s_pid{0};
std::atomic<int> s_echo{-1};  // -1: not looked up yet
void forget_after_fork() {
    static const bool forks_reset = pthread_atfork(nullptr, nullptr, [] {
                                        s_pid.store(0);
                                        s_echo.store(-1);
                                    }) == 0;
    (void)forks_reset;
}
int log_pid() {
    forget_after_fork();
    int pid = s_pid.load(std::memory_order_relaxed);
    if (pid == 0) s_pid.store(pid = (int)getpid(), std::memory_order_relaxed);
    return pid;
}
bool log_echo() {
    forget_after_fork();
    int echo = s_echo.load(std::memory_order_relaxed);
    if (echo < 0) s_echo.store(echo = getenv("HANDSET_LOG_STDERR") != nullptr);
    return echo != 0;
}

char priority_letter(int prio) {
    static const char letters[] = "??VDIWEFS";
    return (prio >= 0 && prio <= ANDROID_LOG_SILENT) ? letters[prio] : '?';
}

}  // namespace

void log_write_all(int fd, const char *data, size_t size) {
    size_t off = 0;
    while (off < size) {
        ssize_t n = write(fd, data + off, size - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        off += (size_t)n;
    }
}

char *log_put_tag_head(char *p, int prio, const char *tag, size_t tag_len) {
    *p++ = priority_letter(prio);
    *p++ = '/';
    memcpy(p, tag, tag_len);
    p += tag_len;
    char digits[12];
    int n = 0;
    for (unsigned v = (unsigned)log_pid(); n == 0 || v; v /= 10) digits[n++] = (char)('0' + v % 10);
    *p++ = '(';
    for (int pad = n; pad < 5; pad++) *p++ = ' ';  // "%5d"
    while (n) *p++ = digits[--n];
    memcpy(p, "): ", 3);
    return p + 3;
}

int android_log_write(int prio, const char *tag, const char *text) {
    if (!text) text = "(null)";
    if (!tag) tag = "";
    int saved_errno = errno;  // callers log errno texts after logging, as on the handset

    size_t tag_len = strnlen(tag, 64);
    char head[128];
    size_t head_len = log_sink_head(head, prio, tag, tag_len);

    size_t len = strlen(text);
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r')) len--;

    std::lock_guard<std::mutex> guard(s_log_lock);
    log_sink_begin();
    const bool echo = log_echo();
    char small[1024];
    std::string big;
    const char *p = text, *end = text + len;
    do {
        const char *nl = static_cast<const char *>(memchr(p, '\n', end - p));
        const char *stop = nl ? nl : end;
        size_t n = head_len + (size_t)(stop - p) + 1;
        char *line = small;
        if (n > sizeof small) {
            big.resize(n);
            line = &big[0];
        }
        memcpy(line, head, head_len);
        memcpy(line + head_len, p, (size_t)(stop - p));
        line[n - 1] = '\n';
        log_sink_line(prio, tag, tag_len, p, (size_t)(stop - p), line, n);
        if (echo) log_write_all(2, line, n);
        p = nl ? nl + 1 : end;
    } while (p < end);
    errno = saved_errno;
    return (int)len;
}

int android_log_vprint(int prio, const char *tag, const char *fmt, va_list ap) {
    char buf[1024];
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(buf, sizeof buf, fmt, copy);
    va_end(copy);
    if (n < (int)sizeof buf) return android_log_write(prio, tag, buf);
    std::string big((size_t)n + 1, '\0');
    vsnprintf(&big[0], big.size(), fmt, ap);
    return android_log_write(prio, tag, big.c_str());
}

int android_log_print(int prio, const char *tag, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return n;
}
