// Agent logging: the Android log lines of every kind, the mirror file and the log capture.
//
// The mirror is shared by every thread of the agent (main thread, Wi-Fi threads, device
// callback threads), so its line buffer and file handle sit behind one lock: a line is
// formatted and written whole before the next one starts. The Android log side needs no lock
// of ours; platform/log.h writes each line in one piece.
#include "testagent/core/agent_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/shell.h"

namespace {

constexpr long MIRROR_SIZE_LIMIT = 0x80000;  // emptied once per run when opened above this
constexpr size_t MIRROR_LINE_MAX = 4090;     // 4089 characters and the terminator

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

void mirror_vwrite(const char *fmt, va_list ap) {
    if (!s_mirror.enabled.load()) return;
    std::lock_guard<std::mutex> guard(s_mirror.lock);
    if (!s_mirror.file) {
        char path[128];
        snprintf(path, sizeof path, "%s/%s", "/data", "autotst.log");
        mirror_open_locked(path);
        if (!s_mirror.file) return;
    }
    char *line = s_mirror.line;
    vsnprintf(line, MIRROR_LINE_MAX, fmt, ap);
    size_t n = strlen(line);
    if (n == 0 || (line[n - 1] != '\n' && line[n - 1] != '\r')) {
        line[n++] = '\n';
        line[n] = '\0';
    }
    fwrite(line, 1, n, s_mirror.file);
    fflush(s_mirror.file);
}

void mirror_write(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void mirror_write(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    mirror_vwrite(fmt, ap);
    va_end(ap);
}

void logcat_thread() {
    char cmd[128];
    snprintf(cmd, sizeof cmd, "rm %s", s_logcat_path);
    shell_system(cmd);
    snprintf(cmd, sizeof cmd, "logcat -v time -f %s", s_logcat_path);
    shell_system(cmd);
}

}  // namespace

void agentLog(int kind, const char *func, const char *fmt, ...) {
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    static const char kind_letter[] = {'D', 'I', 'W', 'E'};
    if (kind == AGENT_LOG_INFO) {
        android_log_write(ANDROID_LOG_INFO, AUTOTST_TAG, text);
        mirror_write("%s", text);
        return;
    }
    int prio = kind == AGENT_LOG_DEBUG ? ANDROID_LOG_DEBUG : ANDROID_LOG_ERROR;
    android_log_print(prio, AUTOTST_TAG, "%s(): %s", func, text);
    char letter = kind >= 0 && kind <= AGENT_LOG_ERROR ? kind_letter[kind] : 'E';
    mirror_write("%c %s(): %s", letter, func, text);
}

void agentAssertFailed(const char *func, int line) {
    android_log_print(ANDROID_LOG_ERROR, AUTOTST_TAG, "!!!!!!!! %s(), line: %d Asserted !!!!!!!!\n",
                      func, line);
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
