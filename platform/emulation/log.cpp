// The log of a host build: the root's "sim/log/main.log", in logcat's "time" form (see log.h).
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/backend.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

thread_local std::string t_log_file;
// The log stays open between lines; it is opened again when the root changes (tests do that).
int s_log_fd = -1;
std::string s_log_root, s_log_path;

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

char *put_digits(char *p, unsigned v, int width) {
    for (int i = width - 1; i >= 0; i--, v /= 10) p[i] = (char)('0' + v % 10);
    return p + width;
}

}  // namespace

// "MM-DD HH:MM:SS.mmm P/TAG( PID): ". Written digit by digit: formatting it with printf cost
// as much as the write.
size_t log_sink_head(char *out, int prio, const char *tag, size_t tag_len) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // The calendar time changes once a second; lines come in bursts within one.
    thread_local time_t t_second = -1;
    thread_local struct tm t_tm;
    if (tv.tv_sec != t_second) {
        localtime_r(&tv.tv_sec, &t_tm);
        t_second = tv.tv_sec;
    }
    const struct tm &tm = t_tm;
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
    return (size_t)(log_put_tag_head(p, prio, tag, tag_len) - out);
}

// Whether the log's path still names the open file is asked of the kernel at most once a
// millisecond: programs log in bursts, and the question costs as much as the line. The coarse
// clock is enough for that and costs a fraction of the precise one. The path names another
// file once the log was removed or rotated (the simulator renames a full log to main.log.1);
// lines written before the next question land whole in the old file.
void log_sink_begin() {
    static long long s_checked_ms = 0;
    const char *root = handset_root();
    const char *now = root ? root : "\x01";
    if (s_log_fd >= 0 && s_log_root == now) {
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
        const long long ms = (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
        if (ms == s_checked_ms) return;
        struct stat open_st, path_st;
        if (fstat(s_log_fd, &open_st) == 0 && stat(s_log_path.c_str(), &path_st) == 0 &&
            open_st.st_ino == path_st.st_ino && open_st.st_dev == path_st.st_dev) {
            s_checked_ms = ms;
            return;
        }
    }
    if (s_log_fd >= 0) close(s_log_fd);
    s_log_fd = open_log_file();
    s_log_root = now;
    s_log_path = std::string(now) + "/sim/log/main.log";
}

void log_sink_line(int, const char *, size_t, const char *, size_t, const char *line,
                   size_t line_len) {
    if (s_log_fd >= 0) log_write_all(s_log_fd, line, line_len);
}

const char *android_log_file() {
    const char *root = handset_root();
    t_log_file = root ? std::string(root) + "/sim/log/main.log" : std::string();
    return t_log_file.c_str();
}
