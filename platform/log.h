// The Android log as the programs see it: a priority, a tag and a printf-style text.
//
// In a host build each line goes to the handset root's "sim/log/main.log" in logcat's "time"
// form, "MM-DD HH:MM:SS.mmm P/TAG( PID): text". A handset build writes to the system log: the
// Android log device "/dev/log/main" when the kernel has one (a record of priority byte, tag,
// NUL, text, NUL per line), otherwise the kernel log "/dev/kmsg" as "P/TAG( PID): text", which
// the kernel stamps with its own time. Both also go to standard error when HANDSET_LOG_STDERR
// is set.
// A text of several lines becomes several log lines; trailing newlines end the text and never
// make empty lines. One write per line with O_APPEND keeps concurrent writers, in one process
// or several, from mixing within a line.
#pragma once

#include <cstdarg>

enum android_LogPriority {
    ANDROID_LOG_UNKNOWN = 0,
    ANDROID_LOG_DEFAULT,
    ANDROID_LOG_VERBOSE,
    ANDROID_LOG_DEBUG,
    ANDROID_LOG_INFO,
    ANDROID_LOG_WARN,
    ANDROID_LOG_ERROR,
    ANDROID_LOG_FATAL,
    ANDROID_LOG_SILENT,
};

int android_log_write(int prio, const char *tag, const char *text);
int android_log_print(int prio, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
int android_log_vprint(int prio, const char *tag, const char *fmt, va_list ap);

// The log file of the current root ("" when there is none). Host builds only.
const char *android_log_file();
