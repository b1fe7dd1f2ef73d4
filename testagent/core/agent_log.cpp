// Agent logging: the Android log lines of every kind, the mirror file and the log capture.
//
// The mirror is shared by every thread of the agent (main thread, Wi-Fi threads, device
// callback threads), so its line buffer and file handle sit behind one lock: a line is
// formatted and written whole before the next one starts. The Android log side needs no lock
// of ours; platform/log.h writes each line in one piece.
#include "testagent/core/agent_log.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/shell.h"

namespace {

constexpr long MIRROR_SIZE_LIMIT = 0x80000;  // emptied once per run when opened above this
constexpr size_t MIRROR_LINE_MAX = 4090;     // 4089 characters and the terminator
constexpr size_t LINE_HEAD_MAX = 256;        // "X name(): " of an agent line

struct MirrorState {
    std::atomic<int> enabled{0};
    std::mutex lock;  // guards everything below
    FILE *file = nullptr;
    char line[4096];
};
MirrorState s_mirror;

char s_logcat_path[64 + 1];

// Called with s_mirror.lock held.
void mirror_open_locked(const char *path) {
    if (s_mirror.file) {
        agentAssertFailed(__func__, __LINE__);
        fclose(s_mirror.file);  // replaced by the new one, not leaked
        s_mirror.file = nullptr;
    }
    FILE *f = handset_fopen(path, "a+");
    if (f && fseek(f, 0, SEEK_END) == 0 && ftell(f) > MIRROR_SIZE_LIMIT) {
        fclose(f);
        f = handset_fopen(path, "w");
    }
    s_mirror.file = f;
}

// Called with s_mirror.lock held, the line formatted into s_mirror.line: ends it with a
// newline unless it has one and writes it through at once. Straight to the descriptor, in one
// write: the stream's buffer is never used, so nothing can be left in it for a killed agent to
// lose, and the line costs one system call and no stdio bookkeeping.
void mirror_emit_locked() {
    char *line = s_mirror.line;
    size_t n = strlen(line);
    if (n == 0 || (line[n - 1] != '\n' && line[n - 1] != '\r')) {
        line[n++] = '\n';
        line[n] = '\0';
    }
    const int fd = fileno(s_mirror.file);
    for (size_t done = 0; done < n;) {
        ssize_t put = write(fd, line + done, n - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;  // a full or failing disk loses the line, as the stream did
        done += (size_t)put;
    }
}

// Called with s_mirror.lock held: whether the mirror file is open, opening it if not.
bool mirror_ready_locked() {
    if (!s_mirror.file) {
        char path[128];
        snprintf(path, sizeof path, "%s/%s", "/data", "autotst.log");
        mirror_open_locked(path);
    }
    return s_mirror.file != nullptr;
}

void mirror_vwrite(const char *fmt, va_list ap) {
    if (!s_mirror.enabled.load()) return;
    std::lock_guard<std::mutex> guard(s_mirror.lock);
    if (!mirror_ready_locked()) return;
    vsnprintf(s_mirror.line, MIRROR_LINE_MAX, fmt, ap);
    mirror_emit_locked();
}

// A line already formatted.
void mirror_put(const char *text) {
    if (!s_mirror.enabled.load()) return;
    std::lock_guard<std::mutex> guard(s_mirror.lock);
    if (!mirror_ready_locked()) return;
    size_t n = strnlen(text, MIRROR_LINE_MAX - 1);
    memcpy(s_mirror.line, text, n);
    s_mirror.line[n] = '\0';
    mirror_emit_locked();
}

void logcat_thread() {
    char cmd[128];
    snprintf(cmd, sizeof cmd, "rm %s", s_logcat_path);
    shell_system(cmd);
    snprintf(cmd, sizeof cmd, "logcat -v time -f %s", s_logcat_path);
    shell_system(cmd);
}

// One line, already formatted as the mirror takes it ("D func(): text", or the text alone for
// an information line), to both logs: the Android log takes all but the letter and the blank.
void emit_line(int kind, const char *line) {
    if (kind == AGENT_LOG_INFO) {
        android_log_write(ANDROID_LOG_INFO, AUTOTST_TAG, line);
    } else {
        int prio = kind == AGENT_LOG_DEBUG ? ANDROID_LOG_DEBUG : ANDROID_LOG_ERROR;
        android_log_write(prio, AUTOTST_TAG, line + 2);
    }
    mirror_put(line);
}

// "[ func ++ ]\n" and the like, put together by hand: every command logs two of them.
void log_trace_line(const char *func, const char *mark) {
    char line[LINE_HEAD_MAX + 16];
    if (!func) func = "(null)";
    const size_t name = strnlen(func, LINE_HEAD_MAX);
    memcpy(line, "[ ", 2);
    memcpy(line + 2, func, name);
    memcpy(line + 2 + name, mark, 7);  // " ++ ]\n" and its terminator
    emit_line(AGENT_LOG_INFO, line);
}

}  // namespace

void agentLog(int kind, const char *func, const char *fmt, ...) {
    // Formatted once for both logs.
    static const char kind_letter[] = {'D', 'I', 'W', 'E'};
    char line[LINE_HEAD_MAX + 4096];
    size_t head = 0;
    if (kind != AGENT_LOG_INFO) {
        // Put together by hand: a printf of the head cost as much as the line's own text.
        if (!func) func = "(null)";
        const size_t name = strnlen(func, LINE_HEAD_MAX - 6);
        line[0] = kind >= 0 && kind <= AGENT_LOG_ERROR ? kind_letter[kind] : 'E';
        line[1] = ' ';
        memcpy(line + 2, func, name);
        memcpy(line + 2 + name, "(): ", 4);
        head = name + 6;
    }
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line + head, 4096, fmt, ap);
    va_end(ap);
    emit_line(kind, line);
}

void agentAssertFailed(const char *func, int line) {
    android_log_print(ANDROID_LOG_ERROR, AUTOTST_TAG, "!!!!!!!! %s(), line: %d Asserted !!!!!!!!\n",
                      func, line);
}

void agentLogUnmirrored(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    android_log_vprint(ANDROID_LOG_ERROR, AUTOTST_TAG, fmt, ap);
    va_end(ap);
}

void agentLogEntry(const char *func) {
    log_trace_line(func, " ++ ]\n");
}

void agentLogExit(const char *func) {
    log_trace_line(func, " -- ]\n");
}

void dbgMsg2File(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    mirror_vwrite(fmt, ap);
    va_end(ap);
}

int dbgMsg2FileOpen(const char *path) {
    std::lock_guard<std::mutex> guard(s_mirror.lock);
    mirror_open_locked(path);
    return 0;
}

void dbgMsg2FileEnable(int on) {
    s_mirror.enabled.store(on ? 1 : 0);
}

void dbgMsg2FileReset() {
    std::lock_guard<std::mutex> guard(s_mirror.lock);
    if (s_mirror.file) fclose(s_mirror.file);
    s_mirror.file = nullptr;
    s_mirror.enabled.store(0);
}

void logcatStart(const char *path) {
    snprintf(s_logcat_path, sizeof s_logcat_path, "%s", path);
    std::thread(logcat_thread).detach();
}
