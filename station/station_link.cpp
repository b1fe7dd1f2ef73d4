// The station's end of the agent link: see station_link.h.
#include "station/station_link.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/socket_local.h"

namespace {

// On the handset this is an abstract socket name. Under a host root the same text becomes the file
// name below /dev/socket, so both forms change together.
const char kSocketName[] = "eng_autotst_sck";
// Goes over the link without its terminating zero, so the reader takes sizeof minus one, 10 bytes.
const char kGreeting[] = "ImAutotest";

// Returns -1 so that a caller can store its message and leave in one statement. A null `error`
// drops the text but still reports the failure.
int fail(std::string *error, const std::string &text) {
    if (error) *error = text;
    return -1;
}

using Clock = std::chrono::steady_clock;

// Stops at 0 because poll takes a negative timeout as "wait forever". Fractions are cut off, so
// with 0.9 ms left the result is already 0.
int ms_left(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? (int)left : 0;
}

// Reads exactly len bytes before `end`: 0, or -1 with the reason.
int read_exact(int fd, uint8_t *buf, size_t len, Clock::time_point end, const char *what,
               std::string *error) {
    // `got` counts across passes, since a stream read may return fewer bytes than asked for: a
    // 10-byte greeting can arrive as 4 and then 6.
    size_t got = 0;
    while (got < len) {
        struct pollfd p = {fd, POLLIN, 0};
        // The time left is worked out again on each pass, so neither a signal nor a trickle of
        // bytes extends the deadline.
        int ready = poll(&p, 1, ms_left(end));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return fail(error, std::string("poll: ") + strerror(errno));
        if (ready == 0)
            return fail(error, std::string("no ") + what + " from the agent in time (" +
                                   std::to_string(got) + " of " + std::to_string(len) + " bytes)");
        ssize_t n = read(fd, buf + got, len - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(error, std::string("read: ") + strerror(errno));
        // A read of 0 after poll reported the socket ready means the peer closed its end. More
        // polling would report ready again at once, so this ends the read as a failure.
        if (n == 0) return fail(error, std::string("the agent closed the link before its ") + what);
        got += (size_t)n;
    }
    return 0;
}

// %g drops trailing zeros: 1500 gives "1.5" and 10000 gives "10".
std::string seconds_text(int ms) {
    char buf[32];
    snprintf(buf, sizeof buf, "%g", ms / 1000.0);
    return buf;
}

// Whether a station listens at the socket file already: a connection is accepted there. It
// sees a peer that goes without a greeting, which a station takes for no agent. The path is
// the host's own: the platform's socket helper would look for it inside HANDSET_ROOT.
bool link_taken(const std::string &path) {
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminator, which the copy below includes. One that does not fit
    // cannot be probed and counts as not taken, which leaves the outcome to the listen that
    // follows.
    if (path.size() >= sizeof addr.sun_path) return false;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A socket file left behind by a station that has ended refuses the connection, so it does not
    // count as taken.
    bool taken = connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return taken;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// A null root becomes "", which station_listen_root takes for the handset itself.
int station_listen(StationConn *conn, std::string *error) {
    const char *root = handset_root();
    return station_listen_root(conn, root ? root : "", error);
}

int station_listen_root(StationConn *conn, const std::string &root, std::string *error) {
    // The abstract name has no file behind it, so the probe for another station applies to host
    // roots alone.
    if (root.empty()) {
        conn->listen_fd =
            socket_local_server(kSocketName, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
        if (conn->listen_fd < 0)
            return fail(error,
                        std::string("cannot listen on ") + kSocketName + ": " + strerror(errno));
        return 0;
    }
    // Where the platform layer puts a named socket in a host root (platform/socket_local.h).
    const std::string path = root + "/dev/socket/" + kSocketName;
    if (link_taken(path))
        return fail(error, "another station holds the agent link of " + root +
                               " (a station server? then send the command through it with "
                               "--server PATH, or stop the other station first)");
    conn->listen_fd =
        socket_local_server(path.c_str(), ANDROID_SOCKET_NAMESPACE_FILESYSTEM, SOCK_STREAM);
    if (conn->listen_fd < 0)
        return fail(error, "cannot listen on " + path + ": " + strerror(errno));
    return 0;
}

// Loops over connections until one sends the right greeting, all under a single deadline. The
// greeting read uses that same `end`, so connecting late earns a peer no extra time. Peers that
// close early or send other bytes are dropped and the loop goes on. On failure conn->fd stays as
// it was.
int station_accept(StationConn *conn, int timeout_ms, std::string *error,
                   StationWaitProgress progress, void *progress_ctx) {
    const auto start = Clock::now();
    const auto end = start + std::chrono::milliseconds(timeout_ms);
    auto waited = [start] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    for (;;) {
        int wait_ms = ms_left(end);
        // A watcher sees each whole second of the wait, so its count of seconds left steps evenly.
        if (progress) wait_ms = std::min(wait_ms, (int)(1000 - waited() % 1000));
        struct pollfd p = {conn->listen_fd, POLLIN, 0};
        int ready = poll(&p, 1, wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return fail(error, std::string("poll: ") + strerror(errno));
        // A timeout before the deadline is just the end of a progress slice. At 2300 ms waited the
        // slice is 700 ms, which wakes the loop near 3000. The wait that reaches the deadline
        // itself goes to the failure below without a progress call.
        if (ready == 0 && ms_left(end) > 0) {
            if (progress) progress(progress_ctx, waited(), timeout_ms);
            continue;
        }
        if (ready == 0)
            return fail(error, "no agent connected within " + seconds_text(timeout_ms) +
                                   " s (is testagent running in this handset?)");
        // Close-on-exec keeps child programs from inheriting the link. A copy held by a child
        // would keep the connection open after this side closes it, and the agent would not see
        // the end that station_relink relies on.
        int fd = accept4(conn->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        uint8_t greeting[sizeof kGreeting - 1];
        std::string why;
        if (read_exact(fd, greeting, sizeof greeting, end, "greeting", &why) != 0 ||
            memcmp(greeting, kGreeting, sizeof greeting) != 0) {
            // Not an agent, or one that gave up: wait for the next connection.
            close(fd);
            if (ms_left(end) == 0) return fail(error, "no agent greeted in time: " + why);
            continue;
        }
        // The earlier agent link is given up once its successor has greeted, so a stranger's
        // connection does not cost the caller a working link.
        if (conn->fd >= 0) close(conn->fd);
        conn->fd = fd;
        return 0;
    }
}

std::vector<uint8_t> station_frame(uint8_t sub_cmd, const std::vector<uint8_t> &payload,
                                   uint8_t type) {
    // The length counts the header too and goes low byte first into bytes 4 and 5. A payload of
    // 300 bytes gives 308, 0x134, sent as 34 01. The size limit is checked in station_send_frame,
    // not here.
    size_t len = 8 + payload.size();
    const uint8_t header[8] = {0, 0, 0, 0, (uint8_t)len, (uint8_t)(len >> 8), type, sub_cmd};
    // Sized up front: an insert into the 8-byte header trips a false bounds warning at -O3.
    std::vector<uint8_t> frame(len);
    std::copy(header, header + 8, frame.begin());
    std::copy(payload.begin(), payload.end(), frame.begin() + 8);
    return frame;
}

int station_send_frame(StationConn *conn, uint8_t sub_cmd, const std::vector<uint8_t> &payload,
                       std::string *error, uint8_t type) {
    if (conn->fd < 0) return fail(error, "no agent connected");
    if (payload.size() > STATION_MAX_PAYLOAD)
        return fail(error, "payload of " + std::to_string(payload.size()) +
                               " bytes is too long (at most " +
                               std::to_string(STATION_MAX_PAYLOAD) + ")");
    std::vector<uint8_t> frame = station_frame(sub_cmd, payload, type);
    size_t sent = 0;
    while (sent < frame.size()) {
        // send may take part of the frame, so the loop continues from `sent`. MSG_NOSIGNAL turns a
        // link the agent has closed into an EPIPE error, where the default SIGPIPE would end the
        // process.
        ssize_t n = send(conn->fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(error, std::string("send: ") + strerror(errno));
        sent += (size_t)n;
    }
    // The tap sees a frame once all of it has been handed to the socket, so a failed send is not
    // recorded.
    if (conn->tap) conn->tap->sent(conn->tap->ctx, frame);
    return 0;
}

int station_recv_response(StationConn *conn, int timeout_ms, StationResponse *rsp,
                          std::string *error) {
    if (conn->fd < 0) return fail(error, "no agent connected");
    // One deadline covers both the length and the bytes after it.
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    uint8_t wire[4];
    if (read_exact(conn->fd, wire, 4, end, "response length", error) != 0) return -1;
    // The bytes are widened to unsigned before shifting, because shifting a top byte of 0x80 or
    // more as an int would overflow. ff ff ff ff becomes -1, a negative result code.
    rsp->length = (int32_t)((uint32_t)wire[0] | ((uint32_t)wire[1] << 8) |
                            ((uint32_t)wire[2] << 16) | ((uint32_t)wire[3] << 24));
    rsp->bytes.clear();
    // Zero and negative results carry no bytes, so the answer is complete here and counts as a
    // successful receive. Judging the code is left to the caller.
    if (rsp->length <= 0) {
        if (conn->tap) conn->tap->received(conn->tap->ctx, *rsp);
        return 0;
    }
    // Refused before the buffer grows. The announced bytes stay unread in the stream, so the next
    // receive would take them for a length; the link needs station_relink first.
    if (rsp->length > 2048)
        return fail(error, "the agent announced " + std::to_string(rsp->length) +
                               " response bytes (at most 2048)");
    rsp->bytes.resize((size_t)rsp->length);
    if (read_exact(conn->fd, rsp->bytes.data(), rsp->bytes.size(), end, "response bytes", error) !=
        0)
        return -1;
    if (conn->tap) conn->tap->received(conn->tap->ctx, *rsp);
    return 0;
}

int station_transact(StationConn *conn, uint8_t sub_cmd, const std::vector<uint8_t> &payload,
                     int timeout_ms, StationResponse *rsp, std::string *error) {
    // The timeout applies to the answer, not to the send. After a receive that timed out, the late
    // answer would be read as the reply to the next command unless the caller relinks.
    if (station_send_frame(conn, sub_cmd, payload, error) != 0) return -1;
    return station_recv_response(conn, timeout_ms, rsp, error);
}

int station_relink(StationConn *conn, int timeout_ms, std::string *error) {
    if (conn->fd >= 0) close(conn->fd);
    // Cleared before the accept, which closes any fd of 0 or more: a stale number would be closed
    // twice and might by then belong to another file. If no agent returns, sends fail with "no
    // agent connected".
    conn->fd = -1;
    return station_accept(conn, timeout_ms, error);
}

void station_close(StationConn *conn) {
    if (conn->fd >= 0) close(conn->fd);
    if (conn->listen_fd >= 0) close(conn->listen_fd);
    // Resetting both makes a second close harmless and lets the same StationConn listen again.
    conn->fd = conn->listen_fd = -1;
}

// `high` holds the first digit of a byte until its second arrives, or -1 between bytes. Separators
// and 0x are accepted between bytes, so "3 c" fails. Empty text is valid and gives no bytes. After
// a failure *out may hold the bytes read so far.
bool station_parse_hex(const std::string &text, std::vector<uint8_t> *out) {
    out->clear();
    int high = -1;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == ' ' || c == ',' || c == ':') {
            if (high >= 0) return false;  // a lone digit before a separator
            continue;
        }
        // Looks ahead for the x, as otherwise the 0 would be stored as a high digit and the x
        // rejected.
        if (c == '0' && high < 0 && i + 1 < text.size() &&
            (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            i++;
            continue;
        }
        int d = hex_digit(c);
        if (d < 0) return false;
        if (high < 0) {
            high = d;
        } else {
            // For "3c", high is 3 and d is 12, giving 0x3c.
            out->push_back((uint8_t)(high << 4 | d));
            high = -1;
        }
    }
    // A digit still waiting for its pair means an odd count, which is refused.
    return high < 0;
}

std::string station_hex(const std::vector<uint8_t> &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        // High half first, with both digits written even for small values: 0x0a gives "0a".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}
