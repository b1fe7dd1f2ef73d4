// The agent's frame turnaround beside its anchors, in one process run: the station's link sends
// a frame to the real testagent (its serve loop, dispatch and handler, with the Android log and
// the mirror file switched on) and reads the whole answer. The anchor (frame_rtt_<what>) gets
// the same frame over the same link from a plain process that answers with the same bytes and
// writes the very log lines the agent wrote for such a frame, one write each, to a log and a
// mirror file of the same kind: what is left beside it is the agent's own work. The bare anchor
// (frame_rtt_<what>_bare) is a plain process that only answers, over a plain socket.
//
// Both peers run on a throw-away simulated handset root made from the default scenario. The
// benchmark and every process it starts keep to the processor it started on: a round trip is
// then the peers' own work and two switches between them, not how long an idle processor of a
// shared machine takes to wake up (which swings from a few to hundreds of microseconds).
#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "bench/support/bench_root.h"
#include "station/station_link.h"
#include "testagent/core/agent_log.h"

namespace {

const uint8_t kVersion = 0x00;       // byte 0 = 0: the version text; 1: mirror on
const uint8_t kUnregistered = 0x1E;  // an id no handler registers: answered with -1
const int kTimeoutMs = 5000;

struct Link {
    std::unique_ptr<BenchRoot> root;
    StationConn agent;
    pid_t agent_pid = -1;
    std::string version;  // the agent's answer to the version frame
    int anchor_listen = -1, anchor_fd = -1;
    pid_t anchor_pid = -1;
    StationConn logged;  // the anchor that writes the agent's lines
    pid_t logged_pid = -1;
    std::string error;
};

Link *s_link;

std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines of one frame among `lines`: from the first that reports a frame read up to the
// next such line.
std::vector<std::string> first_frame(const std::vector<std::string> &lines) {
    std::vector<std::string> frame;
    for (const std::string &line : lines) {
        const bool read = line.find("asynRead(): read") != std::string::npos;
        if (read && !frame.empty()) break;
        if (read || !frame.empty()) frame.push_back(line);
    }
    return frame;
}

// Sends one frame to the agent and writes what the agent logged for it as the logging anchor's
// steps (see anchors/frame_log_anchor.c) into `steps_file`: each Android log line, then its
// mirror line, as the agent writes them; the answer's length and bytes go out right before the
// lines that report their writes, as the agent sends them. The frame is sent twice: the agent
// writes its last lines after the answer, and they are all written once the second frame is.
bool record_steps(Link *l, uint8_t cmd, const std::string &steps_file) {
    const std::string log = l->root->host("/sim/log/main.log");
    const std::string mirror = l->root->host("/data/autotst.log");
    const size_t log_at = file_text(log).size(), mirror_at = file_text(mirror).size();
    StationResponse rsp;
    for (int i = 0; i < 2; i++)
        if (station_transact(&l->agent, cmd, {0}, kTimeoutMs, &rsp, &l->error) != 0) return false;
    const std::vector<std::string> logged = first_frame(lines_of(file_text(log).substr(log_at)));
    const std::vector<std::string> mirrored =
        first_frame(lines_of(file_text(mirror).substr(mirror_at)));
    std::ofstream out(steps_file);
    int sends = 0;
    for (size_t i = 0; i < logged.size() || i < mirrored.size(); i++) {
        if (i < logged.size() && logged[i].find("asynWrite(): write") != std::string::npos)
            out << (sends++ == 0 ? "S\n" : "B\n");
        if (i < logged.size()) out << "L " << logged[i] << "\n";
        if (i < mirrored.size()) out << "M " << mirrored[i] << "\n";
    }
    if (logged.empty() || sends == 0) l->error = "the agent logged no answer to the frame";
    return out.good() && l->error.empty();
}

// The logging anchor, on a link of its own in a folder of the root.
bool logged_anchor_up(Link *l, const std::string &log) {
    const std::string dir = l->root->host("/anchor");
    const std::string version_steps = dir + "/version.steps", other_steps = dir + "/other.steps";
    for (const char *sub : {"", "/dev", "/dev/socket", "/sim", "/sim/log", "/data"})
        mkdir((dir + sub).c_str(), 0755);
    if (!record_steps(l, kVersion, version_steps) || !record_steps(l, kUnregistered, other_steps))
        return false;
    if (station_listen_root(&l->logged, dir, &l->error) != 0) return false;
    l->logged_pid = spawn_program(
        {FRAME_LOG_ANCHOR_BIN, dir + "/dev/socket/eng_autotst_sck", dir + "/sim/log/main.log",
         dir + "/data/autotst.log", version_steps, other_steps, l->version},
        {}, log);
    return station_accept(&l->logged, kTimeoutMs, &l->error) == 0;
}

bool read_exact(int fd, uint8_t *buf, size_t len) {
    for (size_t got = 0; got < len;) {
        ssize_t n = read(fd, buf + got, len - got);
        if (n <= 0) return false;
        got += (size_t)n;
    }
    return true;
}

// The real agent on a fresh root, connected, with the mirror switched on; then the plain
// anchor process on a socket beside the agent's.
Link *link_up() {
    if (s_link) return s_link;
    Link *l = s_link = new Link;
    l->root.reset(BenchRoot::scenario("default"));
    l->root->enter();
    std::string log = l->root->path() + "/bench-programs.log";
    if (station_listen(&l->agent, &l->error) != 0) return l;
    l->agent_pid = spawn_program({TESTAGENT_BIN}, {}, log);
    if (station_accept(&l->agent, 20000, &l->error) != 0) return l;
    StationResponse rsp;
    if (station_transact(&l->agent, kVersion, {1}, kTimeoutMs, &rsp, &l->error) != 0 ||
        station_transact(&l->agent, kVersion, {0}, kTimeoutMs, &rsp, &l->error) != 0)
        return l;
    l->version.assign(rsp.bytes.begin(), rsp.bytes.end());
    if (!logged_anchor_up(l, log)) return l;

    std::string path = l->root->host("/dev/socket/bench_anchor_sck");
    l->anchor_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (bind(l->anchor_listen, (struct sockaddr *)&addr, sizeof addr) != 0 ||
        listen(l->anchor_listen, 1) != 0) {
        l->error = "anchor socket " + path + ": " + strerror(errno);
        return l;
    }
    l->anchor_pid = spawn_program({FRAME_ECHO_ANCHOR_BIN, path, l->version}, {}, log);
    struct pollfd p = {l->anchor_listen, POLLIN, 0};
    uint8_t greeting[10];
    if (poll(&p, 1, kTimeoutMs) != 1 ||
        (l->anchor_fd = accept4(l->anchor_listen, nullptr, nullptr, SOCK_CLOEXEC)) < 0 ||
        !read_exact(l->anchor_fd, greeting, sizeof greeting)) {
        l->error = "the anchor process did not connect";
        return l;
    }
    return l;
}

void link_down() {
    if (!s_link) return;
    station_close(&s_link->agent);
    station_close(&s_link->logged);
    if (s_link->anchor_fd >= 0) close(s_link->anchor_fd);
    if (s_link->anchor_listen >= 0) close(s_link->anchor_listen);
    end_program(s_link->agent_pid);
    end_program(s_link->anchor_pid);
    end_program(s_link->logged_pid);
    delete s_link;
    s_link = nullptr;
}

bool ready(benchmark::State &state, Link *l) {
    if (l->error.empty()) return true;
    state.SkipWithError(l->error.c_str());
    return false;
}

void transact_loop(benchmark::State &state, StationConn *conn, uint8_t cmd) {
    const std::vector<uint8_t> payload = {0};
    StationResponse rsp;
    std::string error;
    for (auto _ : state) {
        if (station_transact(conn, cmd, payload, kTimeoutMs, &rsp, &error) != 0) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}

void rtt_ours(benchmark::State &state, uint8_t cmd) {
    Link *l = link_up();
    if (ready(state, l)) transact_loop(state, &l->agent, cmd);
}

void rtt_logged_anchor(benchmark::State &state, uint8_t cmd) {
    Link *l = link_up();
    if (ready(state, l)) transact_loop(state, &l->logged, cmd);
}

void rtt_bare_anchor(benchmark::State &state, uint8_t cmd) {
    Link *l = link_up();
    if (!ready(state, l)) return;
    const std::vector<uint8_t> frame = station_frame(cmd, {0});
    uint8_t answer[2048];
    for (auto _ : state) {
        uint8_t wire[4];
        if (write(l->anchor_fd, frame.data(), frame.size()) != (ssize_t)frame.size() ||
            !read_exact(l->anchor_fd, wire, 4)) {
            state.SkipWithError("anchor link broken");
            break;
        }
        int32_t len = (int32_t)(wire[0] | wire[1] << 8 | wire[2] << 16 | (uint32_t)wire[3] << 24);
        if (len > 0 && !read_exact(l->anchor_fd, answer, (size_t)len)) {
            state.SkipWithError("anchor link broken");
            break;
        }
    }
}

// One agent log line of the serve loop's kind, on its own: the Android log line and the
// mirror line, in the same root. Reported beside the round trips, not compared.
void log_line_ours(benchmark::State &state) {
    Link *l = link_up();
    if (!ready(state, l)) return;
    dbgMsg2FileEnable(1);
    for (auto _ : state) agentLog(AGENT_LOG_DEBUG, "autotest_main", "rcv cnt = %d\n", 10);
    dbgMsg2FileReset();
}

}  // namespace

int main(int argc, char **argv) {
    stay_on_this_processor();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RegisterBenchmark("frame_rtt_version/ours", rtt_ours, kVersion);
    benchmark::RegisterBenchmark("frame_rtt_version/anchor", rtt_logged_anchor, kVersion);
    benchmark::RegisterBenchmark("frame_rtt_version_bare/anchor", rtt_bare_anchor, kVersion);
    benchmark::RegisterBenchmark("frame_rtt_unknown/ours", rtt_ours, kUnregistered);
    benchmark::RegisterBenchmark("frame_rtt_unknown/anchor", rtt_logged_anchor, kUnregistered);
    benchmark::RegisterBenchmark("frame_rtt_unknown_bare/anchor", rtt_bare_anchor, kUnregistered);
    benchmark::RegisterBenchmark("log_line/ours", log_line_ours);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    link_down();
    return 0;
}
