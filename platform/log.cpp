// Android log stand-in: see log.h.
#include "platform/log.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/paths.h"

namespace {

std::mutex s_log_lock;  // orders the lines of one process; O_APPEND orders processes
#ifdef HANDSET_TARGET
// Where a handset's lines go: the Android log device when the kernel has one, else the
// kernel's own log. Opened at the first line and kept.
enum LogDevice { LOG_NONE, LOG_LOGGER, LOG_KMSG };
LogDevice s_device = LOG_NONE;
#endif
thread_local std::string t_log_file;
#ifndef HANDSET_TARGET
// The log stays open between lines; it is opened again when the root changes (tests do that).
int s_log_fd = -1;
std::string s_log_root;
#endif

// The pid of every line, asked of the kernel once per process (a forked child asks again).
std::atomic<int> s_pid{0};
int log_pid() {
    static const bool forks_reset = pthread_atfork(nullptr, nullptr, [] { s_pid.store(0); }) == 0;
    (void)forks_reset;
    int pid = s_pid.load(std::memory_order_relaxed);
    if (pid == 0) s_pid.store(pid = (int)getpid(), std::memory_order_relaxed);
    return pid;
}

char priority_letter(int prio) {
    static const char letters[] = "??VDIWEFS";
    return (prio >= 0 && prio <= ANDROID_LOG_SILENT) ? letters[prio] : '?';
}

#ifndef HANDSET_TARGET
int open_log_file() {
    const char *root = handset_root();
    if (!root) return -1;
    std::string dir = std::string(root) + "/sim/log";
    int fd = open((dir + "/main.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && errno == ENOENT && *root) {
        handset_mkdirs("/sim/log");
        fd = open((dir + "/main.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    return fd;
}

// Called with s_log_lock held. Whether the open log was removed is asked of the kernel at most
// once a millisecond: programs log in bursts, and the question costs as much as the line.
int open_log() {
    static std::chrono::steady_clock::time_point s_checked;
    const char *root = handset_root();
    std::string now = root ? root : "\x01";
    if (s_log_fd >= 0 && now == s_log_root) {
        auto t = std::chrono::steady_clock::now();
        if (t - s_checked < std::chrono::milliseconds(1)) return s_log_fd;
        struct stat st;
        if (fstat(s_log_fd, &st) == 0 && st.st_nlink > 0) {
            s_checked = t;
            return s_log_fd;
        }
    }
    if (s_log_fd >= 0) close(s_log_fd);
    s_log_fd = open_log_file();
    s_log_root = now;
    return s_log_fd;
}
#endif

void write_all(int fd, const char *data, size_t size) {
    size_t off = 0;
    while (off < size) {
        ssize_t n = write(fd, data + off, size - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        off += (size_t)n;
    }
}

// "P/TAG( PID): " at `p`; returns the end.
char *put_tag_head(char *p, int prio, const char *tag, size_t tag_len) {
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

#ifdef HANDSET_TARGET

// The kernel's logger takes a record as priority byte, tag, NUL, message, NUL, in one write.
void write_record(int fd, int prio, const char *tag, size_t tag_len, const char *text, size_t len) {
    unsigned char priority = (unsigned char)prio;
    char nul = '\0';
    struct iovec parts[] = {{&priority, 1},
                            {const_cast<char *>(tag), tag_len},
                            {&nul, 1},
                            {const_cast<char *>(text), len},
                            {&nul, 1}};
    while (writev(fd, parts, 5) < 0 && errno == EINTR) {
    }
}

// Called with s_log_lock held. Without either device, the next line tries again.
int open_device() {
    static int fd = -1;
    if (fd >= 0) return fd;
    if ((fd = open("/dev/log/main", O_WRONLY | O_CLOEXEC | O_NONBLOCK)) >= 0)
        s_device = LOG_LOGGER;
    else if ((fd = open("/dev/kmsg", O_WRONLY | O_CLOEXEC)) >= 0)
        s_device = LOG_KMSG;
    return fd;
}

#else

char *put_digits(char *p, unsigned v, int width) {
    for (int i = width - 1; i >= 0; i--, v /= 10) p[i] = (char)('0' + v % 10);
    return p + width;
}

// "MM-DD HH:MM:SS.mmm P/TAG( PID): " into `out` (at least 64 bytes beyond the tag); returns
// its length. Written digit by digit: formatting it with printf cost as much as the write.
size_t format_head(char *out, int prio, const char *tag, size_t tag_len) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    char *p = put_digits(out, (unsigned)tm.tm_mon + 1, 2);
    *p++ = '-';
    p = put_digits(p, (unsigned)tm.tm_mday, 2);
    *p++ = ' ';
    p = put_digits(p, (unsigned)tm.tm_hour, 2);
    *p++ = ':';
    p = put_digits(p, (unsigned)tm.tm_min, 2);
    *p++ = ':';
    p = put_digits(p, (unsigned)tm.tm_sec, 2);
    *p++ = '.';
    p = put_digits(p, (unsigned)(tv.tv_usec / 1000), 3);
    *p++ = ' ';
    return (size_t)(put_tag_head(p, prio, tag, tag_len) - out);
}

#endif

}  // namespace

const char *android_log_file() {
    const char *root = handset_root();
    t_log_file = root ? std::string(root) + "/sim/log/main.log" : std::string();
    return t_log_file.c_str();
}

int android_log_write(int prio, const char *tag, const char *text) {
    if (!text) text = "(null)";
    if (!tag) tag = "";
    int saved_errno = errno;  // callers log errno texts after logging, as on the handset

    size_t tag_len = strnlen(tag, 64);
    char head[128];
#ifdef HANDSET_TARGET
    // The kernel's log stamps its own time.
    size_t head_len = (size_t)(put_tag_head(head, prio, tag, tag_len) - head);
#else
    size_t head_len = format_head(head, prio, tag, tag_len);
#endif

    size_t len = strlen(text);
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r')) len--;

    std::lock_guard<std::mutex> guard(s_log_lock);
#ifdef HANDSET_TARGET
    int fd = open_device();
#else
    int fd = open_log();
#endif
    bool echo = getenv("HANDSET_LOG_STDERR") != nullptr;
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
#ifdef HANDSET_TARGET
        if (s_device == LOG_LOGGER) write_record(fd, prio, tag, tag_len, p, (size_t)(stop - p));
        if (s_device == LOG_KMSG) write_all(fd, line, n);  // one write is one kernel record
#else
        if (fd >= 0) write_all(fd, line, n);
#endif
        if (echo) write_all(2, line, n);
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
