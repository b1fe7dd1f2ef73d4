// The simulated modem's server: a Unix stream socket bound at each AT channel node of the root,
// any number of connections per node, one thread for all of them.
//
// A command ends at CR or LF. Each one is appended to ROOT/sim/modem/received.log as
// "<node path> <command>" before it is answered, so a test that sees the answer also sees the
// line. The configuration is read afresh for every command, so `handset-sim set` takes effect
// at once. Delayed and split answers are queued with their due times; nothing ever blocks the
// loop, so one slow channel never holds up another. The one state the modem keeps itself,
// which channels have switched their SIM on, lasts as long as the server: a restarted server
// is a modem that was powered up again.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/unique_fd.h"
#include "sim/areas/modem_sim.h"
#include "sim/core/sim_files.h"
#include "platform/emulation/record_line.h"
#include "sim/sim_area.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxCommand = 4096;  // a command line longer than this is noise: dropped

struct Listener {
    std::string node;  // handset path
    std::string host;  // socket file on this machine
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
};

struct Pending {
    Clock::time_point due;
    std::string bytes;
};

struct Connection {
    int fd = -1;
    std::string node;
    std::string input;  // bytes of the command not yet ended
    std::deque<Pending> output;
    Clock::time_point last_due;
};

struct ModemServer {
    std::string root;
    std::vector<Listener> listeners;
    std::vector<Connection> connections;
    int wake[2] = {-1, -1};
    std::string log_file;          // ROOT/sim/modem/received.log
    std::set<std::string> sim_on;  // nodes that accepted "AT+SFUN=2"
    std::atomic<bool> stopping{false};
    std::thread thread;
};

int bind_node(const std::string &root, const std::string &node, Listener *out) {
    std::string host = root + node;
    sim_mkdirs(host.substr(0, host.rfind('/')));
    struct stat st;
    if (lstat(host.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            fprintf(stderr, "modem: %s exists and is not a socket; not serving it\n", host.c_str());
            return -1;
        }
        unlink(host.c_str());  // left behind by a server that did not stop cleanly
    }
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (host.size() >= sizeof addr.sun_path) {
        fprintf(stderr, "modem: socket path too long: %s\n", host.c_str());
        return -1;
    }
    memcpy(addr.sun_path, host.c_str(), host.size() + 1);
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return -1;
    if (bind(fd.get(), reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(fd.get(), 16) != 0) {
        fprintf(stderr, "modem: cannot listen on %s: %s\n", host.c_str(), strerror(errno));
        return -1;
    }
    lstat(host.c_str(), &st);
    out->node = node;
    out->host = host;
    out->fd = fd.release();
    out->dev = st.st_dev;
    out->ino = st.st_ino;
    return 0;
}

std::vector<std::string> served_nodes(const nlohmann::json &config) {
    std::vector<std::string> nodes;
    auto it = config.find("nodes");
    if (it != config.end() && it->is_array()) {
        for (const auto &n : *it)
            if (n.is_string() && modem_node_slot(n.get<std::string>()) >= 0)
                nodes.push_back(n.get<std::string>());
        return nodes;
    }
    for (size_t i = 0; i < kModemNodeCount; i++) nodes.push_back(kModemNodes[i].path);
    return nodes;
}

void record_command(ModemServer *s, const std::string &node, const std::string &command) {
    (void)sim_record_line(s->log_file, node + " " + command + "\n");
}

void queue_answer(Connection &c, const ModemAnswer &answer) {
    Clock::time_point now = Clock::now();
    if (!answer.echo.empty()) {
        // The echo is the modem repeating what it hears: it does not wait for the answer.
        c.last_due = std::max(now, c.last_due);
        c.output.push_back(Pending{c.last_due, answer.echo});
    }
    if (answer.bytes.empty()) return;
    Clock::time_point due = now + std::chrono::milliseconds(std::max(0, answer.delay_ms));
    if (due < c.last_due) due = c.last_due;
    size_t piece =
        answer.split_bytes > 0 ? static_cast<size_t>(answer.split_bytes) : answer.bytes.size();
    auto gap = std::chrono::milliseconds(std::max(0, answer.split_gap_ms));
    for (size_t off = 0; off < answer.bytes.size(); off += piece) {
        if (off) due += gap;
        c.output.push_back(Pending{due, answer.bytes.substr(off, piece)});
    }
    c.last_due = due;
}

void take_commands(ModemServer *s, Connection &c) {
    size_t start = 0;
    for (size_t i = 0; i < c.input.size(); i++) {
        if (c.input[i] != '\r' && c.input[i] != '\n') continue;
        std::string command = c.input.substr(start, i - start);
        start = i + 1;
        if (command.empty()) continue;
        record_command(s, c.node, command);
        nlohmann::json config = modem_load_config(s->root);
        ModemAnswer answer = modem_answer(config, c.node, command, s->sim_on.count(c.node) > 0);
        if (command == "AT+SFUN=2" && answer.ok) s->sim_on.insert(c.node);
        if (answer.spent_next_faults) {
            modem_clear_next_faults(&config);
            std::string error;
            if (modem_save_config(s->root, config, &error) != 0)
                fprintf(stderr, "modem: %s\n", error.c_str());
        }
        queue_answer(c, answer);
    }
    c.input.erase(0, start);
    if (c.input.size() > kMaxCommand) c.input.clear();
}

// false when the peer has gone
bool read_connection(ModemServer *s, Connection &c) {
    char buf[1024];
    for (;;) {
        ssize_t n = read(c.fd, buf, sizeof buf);
        if (n > 0) {
            c.input.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        bool alive = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        take_commands(s, c);
        return alive;
    }
}

// false when the peer has gone
bool flush_due(Connection &c, Clock::time_point now) {
    while (!c.output.empty() && c.output.front().due <= now) {
        Pending &p = c.output.front();
        ssize_t n = send(c.fd, p.bytes.data(), p.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            p.due = now + std::chrono::milliseconds(10);  // the peer is not reading: later
            return true;
        }
        if (n < 0) return false;
        p.bytes.erase(0, static_cast<size_t>(n));
        if (p.bytes.empty()) c.output.pop_front();
    }
    return true;
}

int poll_timeout_ms(const ModemServer *s) {
    int timeout = -1;
    Clock::time_point now = Clock::now();
    for (const auto &c : s->connections) {
        if (c.output.empty()) continue;
        auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(c.output.front().due - now)
                .count() +
            1;
        int ms = static_cast<int>(std::max<long long>(0, wait));
        if (timeout < 0 || ms < timeout) timeout = ms;
    }
    return timeout;
}

void serve_loop(ModemServer *s) {
    std::vector<struct pollfd> fds;
    while (!s->stopping) {
        fds.clear();
        fds.push_back({s->wake[0], POLLIN, 0});
        for (const auto &l : s->listeners) fds.push_back({l.fd, POLLIN, 0});
        for (const auto &c : s->connections) fds.push_back({c.fd, POLLIN, 0});
        int ret = poll(fds.data(), fds.size(), poll_timeout_ms(s));
        if (ret < 0 && errno != EINTR) break;
        if (s->stopping) break;

        size_t at = 1;
        for (const auto &l : s->listeners) {
            if (ret > 0 && (fds[at].revents & POLLIN)) {
                int fd;
                while ((fd = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) {
                    Connection c;
                    c.fd = fd;
                    c.node = l.node;
                    s->connections.push_back(std::move(c));
                }
            }
            at++;
        }
        // New connections were appended behind the polled ones: their revents are not in fds.
        size_t polled = fds.size() - at;
        Clock::time_point now = Clock::now();
        for (size_t i = 0; i < s->connections.size(); i++) {
            Connection &c = s->connections[i];
            bool alive = true;
            if (i < polled && ret > 0 && fds[at + i].revents) alive = read_connection(s, c);
            if (alive) alive = flush_due(c, now);
            if (!alive) {
                close(c.fd);
                c.fd = -1;
            }
        }
        s->connections.erase(std::remove_if(s->connections.begin(), s->connections.end(),
                                            [](const Connection &c) { return c.fd < 0; }),
                             s->connections.end());
    }
}

}  // namespace

void *modem_serve_start(const SimContext &ctx) {
    auto *s = new ModemServer;
    s->root = ctx.root;
    if (pipe2(s->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        fprintf(stderr, "modem: cannot make a wake-up pipe: %s\n", strerror(errno));
        delete s;
        return nullptr;
    }
    s->log_file = modem_received_log(ctx.root);
    sim_mkdirs(s->log_file.substr(0, s->log_file.rfind('/')));
    for (const auto &node : served_nodes(modem_load_config(ctx.root))) {
        Listener l;
        if (bind_node(ctx.root, node, &l) == 0) s->listeners.push_back(l);
    }
    s->thread = std::thread(serve_loop, s);
    return s;
}

void modem_serve_stop(void *state) {
    auto *s = static_cast<ModemServer *>(state);
    if (!s) return;
    s->stopping = true;
    (void)!write(s->wake[1], "x", 1);
    s->thread.join();
    for (auto &c : s->connections) close(c.fd);
    for (auto &l : s->listeners) {
        close(l.fd);
        // Only our own socket file: another server may have bound the path since.
        struct stat st;
        if (lstat(l.host.c_str(), &st) == 0 && st.st_dev == l.dev && st.st_ino == l.ino)
            unlink(l.host.c_str());
    }
    close(s->wake[0]);
    close(s->wake[1]);
    delete s;
}
