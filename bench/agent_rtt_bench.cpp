// The agent's frame turnaround beside its anchor, in one process run: the station's link sends
// a frame to the real testagent (its serve loop, dispatch and handler, with the Android log and
// the mirror file switched on) and reads the whole answer; the anchor sends the same frame to a
// plain process that answers with the same bytes over the same kind of socket.
//
// Both peers run on a throw-away simulated handset root made from the default scenario. The
// benchmark and every process it starts keep to the processor it started on: a round trip is
// then the peers' own work and two switches between them, not how long an idle processor of a
// shared machine takes to wake up (which swings from a few to hundreds of microseconds).
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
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
    std::string error;
};

Link *s_link;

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
    if (s_link->anchor_fd >= 0) close(s_link->anchor_fd);
    if (s_link->anchor_listen >= 0) close(s_link->anchor_listen);
    end_program(s_link->agent_pid);
    end_program(s_link->anchor_pid);
    delete s_link;
    s_link = nullptr;
}

bool ready(benchmark::State &state, Link *l) {
    if (l->error.empty()) return true;
    state.SkipWithError(l->error.c_str());
    return false;
}

void rtt_ours(benchmark::State &state, uint8_t cmd) {
    Link *l = link_up();
    if (!ready(state, l)) return;
    const std::vector<uint8_t> payload = {0};
    StationResponse rsp;
    std::string error;
    for (auto _ : state) {
        if (station_transact(&l->agent, cmd, payload, kTimeoutMs, &rsp, &error) != 0) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}

void rtt_anchor(benchmark::State &state, uint8_t cmd) {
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
    benchmark::RegisterBenchmark("frame_rtt_version/anchor", rtt_anchor, kVersion);
    benchmark::RegisterBenchmark("frame_rtt_unknown/ours", rtt_ours, kUnregistered);
    benchmark::RegisterBenchmark("frame_rtt_unknown/anchor", rtt_anchor, kUnregistered);
    benchmark::RegisterBenchmark("log_line/ours", log_line_ours);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    link_down();
    return 0;
}
