// The agent's log conventions: every line goes to the Android log with the tag "AutoTst" and,
// while the host has switched the mirror on, to the mirror file "/data/autotst.log".
//
//   kind      Android priority  Android text        mirror text
//   debug     debug             "func(): ..."       "D func(): ..."
//   info      info              "..."               "..."
//   warning   error             "func(): ..."       "W func(): ..."
//   error     error             "func(): ..."       "E func(): ..."
//   assert    error             "!!!!!!!! func(), line: N Asserted !!!!!!!!"  (not mirrored)
//
// A few lines are for the Android log alone: error priority, the text as given, not mirrored.
//
// Use the macros; they fill in the calling function's name. Where a line must carry another
// name than the caller's (a step logged under the name of an inner operation), call agentLog
// directly. Every function here may be called from any thread.
#pragma once

#define AUTOTST_TAG "AutoTst"

enum AgentLogKind {
    AGENT_LOG_DEBUG,
    AGENT_LOG_INFO,
    AGENT_LOG_WARNING,
    AGENT_LOG_ERROR,
};

// One line of the given kind under the function name `func` (ignored for info lines).
void agentLog(int kind, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// The assertion line; execution goes on after it.
void agentAssertFailed(const char *func, int line);
// A line for the Android log alone, at error priority and as given: not mirrored, no name.
void agentLogUnmirrored(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#define DBGMSG(...) agentLog(AGENT_LOG_DEBUG, __func__, __VA_ARGS__)
#define INFMSG(...) agentLog(AGENT_LOG_INFO, __func__, __VA_ARGS__)
#define WRNMSG(...) agentLog(AGENT_LOG_WARNING, __func__, __VA_ARGS__)
#define ERRMSG(...) agentLog(AGENT_LOG_ERROR, __func__, __VA_ARGS__)
#define AT_ASSERT(cond)                                     \
    do {                                                    \
        if (!(cond)) agentAssertFailed(__func__, __LINE__); \
    } while (0)

// An operation's entry and exit lines, "[ name ++ ]" and "[ name -- ]" at info level.
void agentLogEntry(const char *func);
void agentLogExit(const char *func);

// The entry line when made and the exit line on every way out of its scope, so that an early
// return cannot leave an entry line without its exit line. A way out that logs no exit line on
// purpose (a request refused at once, a step that failed before anything was done) says so
// with skipExit() just before it leaves. Made with __func__ where the entry line belongs.
class FunTrace {
  public:
    explicit FunTrace(const char *func) : func_(func) { agentLogEntry(func_); }
    ~FunTrace() {
        if (exit_) agentLogExit(func_);
    }
    FunTrace(const FunTrace &) = delete;
    FunTrace &operator=(const FunTrace &) = delete;
    void skipExit() { exit_ = false; }

  private:
    const char *func_;
    bool exit_ = true;
};

// The mirror file. dbgMsg2File appends one line (a newline is added when the text has none)
// while the switch is on; the file is opened on the first such line. dbgMsg2FileOpen opens
// `path` (emptying it first when it is over 512 KiB) and returns 0. dbgMsg2FileEnable sets the
// switch (non-zero on, 0 off).
void dbgMsg2File(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int dbgMsg2FileOpen(const char *path);
void dbgMsg2FileEnable(int on);

// Starts the detached thread that captures the whole Android log into `path` (the file of an
// earlier run is removed first).
void logcatStart(const char *path);

// Mirror file handling for tests: closes the file and switches the mirror off, so that the
// next run of a test starts as the program does.
void dbgMsg2FileReset();
