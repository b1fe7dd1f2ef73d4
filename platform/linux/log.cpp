// The log of a handset: the Android log device when the kernel has one, else the kernel's own
// log, opened at the first line and kept (see log.h).
#include <cerrno>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/backend.h"

namespace {

enum LogDevice { LOG_NONE, LOG_LOGGER, LOG_KMSG };
LogDevice s_device = LOG_NONE;
int s_fd = -1;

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

}  // namespace

// The kernel's log stamps its own time.
size_t log_sink_head(char *out, int prio, const char *tag, size_t tag_len) {
    return (size_t)(log_put_tag_head(out, prio, tag, tag_len) - out);
}

// Without either device, the next line tries again.
void log_sink_begin() {
    if (s_fd >= 0) return;
    if ((s_fd = open("/dev/log/main", O_WRONLY | O_CLOEXEC | O_NONBLOCK)) >= 0)
        s_device = LOG_LOGGER;
    else if ((s_fd = open("/dev/kmsg", O_WRONLY | O_CLOEXEC)) >= 0)
        s_device = LOG_KMSG;
}

void log_sink_line(int prio, const char *tag, size_t tag_len, const char *text, size_t text_len,
                   const char *line, size_t line_len) {
    if (s_device == LOG_LOGGER) write_record(s_fd, prio, tag, tag_len, text, text_len);
    if (s_device == LOG_KMSG) log_write_all(s_fd, line, line_len);  // one write: one record
}
