/*
 * Collects fixed-size input records from an open descriptor, or from a handset path opened just
 * for that read.
 */
#include "tests/support/input_records.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/device.h"

std::vector<InputRecord> read_input_records(int fd, size_t max, int timeout_ms) {
    std::vector<InputRecord> out;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return out;
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    // Non-blocking mode lets read fail once the queue is drained instead of hanging the test; a
    // partial record also ends the loop and is not returned.
    while (out.size() < max) {
        InputRecord r;
        ssize_t n = read(fd, &r, sizeof r);
        if (n != (ssize_t)sizeof r) break;
        out.push_back(r);
    }
    fcntl(fd, F_SETFL, flags);
    return out;
}

std::vector<InputRecord> read_input_node(const std::string &handset_path, size_t max,
                                         int timeout_ms) {
    int fd = dev_open(handset_path.c_str(), O_RDONLY);
    if (fd < 0) return {};
    std::vector<InputRecord> out = read_input_records(fd, max, timeout_ms);
    dev_close(fd);
    return out;
}
