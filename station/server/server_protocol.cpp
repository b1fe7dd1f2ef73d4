// The station server's protocol: see server_protocol.h.
#include "station/server/server_protocol.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "station/server/control_socket.h"

using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

// Carries JSON objects as single lines over a socket, for both the server and its clients.
// protocol_write() and protocol_read() try the socket first and poll only when it is not ready,
// each against a deadline fixed on entry. server_call() is the client's whole exchange: it
// connects, writes one request and lets read_answer() pass on progress lines until the final one,
// which also closes the connection.
const int kWriteMs = 5000;

int fail(std::string *error, const std::string &text) {
    if (error) *error = text;
    return -1;
}

}  // namespace

// Each call waits only when the socket cannot take or give at once: a command's round trip
// pays for no system call it does not need.
int protocol_write(int fd, const json &line) {
    // dump() escapes a newline inside a string, so the only raw newline is the one added here, and
    // the reader can split on it.
    std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    auto end = Clock::now() + std::chrono::milliseconds(kWriteMs);
    size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL turns a peer that has gone into an error return, where SIGPIPE would end
        // the process. MSG_DONTWAIT leaves the waiting to poll() and its deadline, even on a
        // blocking socket.
        ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        struct pollfd p = {fd, POLLOUT, 0};
        // Only a poll() of 0 is a timeout. An interrupted one goes round again, and send() then
        // finds out how the socket stands.
        if (left.count() <= 0 || poll(&p, 1, (int)left.count()) == 0) return -1;
    }
    return 0;
}

int protocol_read(int fd, std::string *buffer, size_t max, int timeout_ms, json *out,
                  std::string *error) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The buffer is searched before the socket is read, as one recv() may have brought several
        // lines. From {"a":1}, a newline and {"b" the first object is returned and {"b" stays for
        // the next call.
        size_t nl = buffer->find('\n');
        if (nl != std::string::npos) {
            *out = json::parse(buffer->substr(0, nl), nullptr, false);
            buffer->erase(0, nl + 1);
            if (!out->is_object()) return fail(error, "a line that is not a JSON object");
            return 1;
        }
        // Keeps a peer that never sends a newline from growing the buffer without end.
        if (buffer->size() > max) return fail(error, "a line too long");
        char chunk[16384];
        ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            buffer->append(chunk, (size_t)n);
            continue;
        }
        if (n == 0) return fail(error, "the peer closed the connection");
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return fail(error, std::string("read: ") + strerror(errno));
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        // On a timeout the part of a line read so far stays in *buffer, so a later call can
        // complete it.
        if (left.count() <= 0) return 0;
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, (int)left.count());
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return fail(error, std::string("poll: ") + strerror(errno));
        if (ready == 0) return 0;
    }
}

namespace {

// The lines of an answer: progress, then the last one.
int read_answer(int fd, const std::string &path, int timeout_ms,
                const std::function<void(const json &)> &progress, json *reply,
                std::string *error) {
    // One buffer for the whole answer: the final line may arrive in the same recv() as a progress
    // line before it.
    std::string buffer, why;
    for (;;) {
        json line;
        // Each line gets the full timeout, so progress keeps a long command alive. On every way
        // out of this function fd is closed here, not by server_call().
        int rc = protocol_read(fd, &buffer, SERVER_MAX_ANSWER, timeout_ms, &line, &why);
        if (rc <= 0) {
            close(fd);
            return fail(error, rc == 0 ? "no answer from the station server at " + path + " in time"
                                       : "the station server at " + path + ": " + why);
        }
        if (line.contains("progress")) {
            if (progress) progress(line["progress"]);
            continue;
        }
        close(fd);
        *reply = line;
        return 0;
    }
}

}  // namespace

int server_call(const std::string &path, const json &request, int timeout_ms,
                const std::function<void(const json &)> &progress, json *reply, bool *absent,
                std::string *error) {
    int fd = control_socket_connect(path, absent, error);
    if (fd < 0) return -1;
    if (protocol_write(fd, request) != 0) {
        close(fd);
        return fail(error, "the station server at " + path + " closed the connection");
    }
    return read_answer(fd, path, timeout_ms, progress, reply, error);
}
