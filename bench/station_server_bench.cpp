// A command through the station server beside the bare frame round trip, in one process run:
// ours asks `station serve` for a version on a handset whose agent it holds, as `station
// --server PATH --root R version` asks (the server's socket, its request and its answer, the
// server's thread handing the frame to the handset's thread and the agent's answer back);
// the anchor sends the same frame to another real agent over the station's own link and reads
// its answer, which is what a command costs without the server's part.
//
// Both agents run on throw-away roots made from the default scenario, with their mirror files
// switched on, as the agent's own round-trip benchmark (agent_rtt_bench.cpp) runs it; the
// benchmark and every process it starts keep to the processor it started on, so a round trip
// is the peers' work and their switches, not how long an idle processor of a shared machine
// takes to wake up.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/support/bench_root.h"
#include "station/server/server_commands.h"
#include "station/server/server_protocol.h"
#include "station/station_link.h"

namespace {

const int kTimeoutMs = 5000;

struct Line {
    std::unique_ptr<BenchRoot> served, direct;
    std::string socket;
    pid_t server = -1, served_agent = -1, direct_agent = -1;
    StationConn link;
    std::string error;
};

Line *s_line;

Line *line_up() {
    if (s_line) return s_line;
    Line *l = s_line = new Line;
    l->served.reset(BenchRoot::scenario("default"));
    l->direct.reset(BenchRoot::scenario("default"));
    std::string log = l->served->path() + "/bench-programs.log";
    l->socket = l->served->path() + "/station.sock";
    unsetenv("HANDSET_ROOT");
    l->server = spawn_program(
        {STATION_BIN, "serve", "--quiet", "--socket", l->socket, "--root", l->served->path()}, {},
        log);
    l->served_agent = spawn_program({TESTAGENT_BIN}, {"HANDSET_ROOT=" + l->served->path()}, log);
    // The server holds the agent once it has answered a command.
    StationResponse rsp;
    ServerForward via = SERVER_DIRECT;
    for (int i = 0; i < 200 && via != SERVER_ANSWERED; i++) {
        via = server_forward(l->socket, l->served->path(), {"log", "on"}, 20000, kTimeoutMs,
                             nullptr, nullptr, &rsp, &l->error);
        if (via != SERVER_ANSWERED) usleep(50000);
    }
    if (via != SERVER_ANSWERED) {
        l->error = "the station server did not answer: " + l->error;
        return l;
    }
    l->error.clear();
    if (station_listen_root(&l->link, l->direct->path(), &l->error) != 0) return l;
    l->direct_agent = spawn_program({TESTAGENT_BIN}, {"HANDSET_ROOT=" + l->direct->path()}, log);
    if (station_accept(&l->link, 20000, &l->error) == 0)
        station_transact(&l->link, 0x00, {0x01}, kTimeoutMs, &rsp, &l->error);  // the mirror on
    return l;
}

void line_down() {
    if (!s_line) return;
    station_close(&s_line->link);
    end_program(s_line->direct_agent);
    end_program(s_line->served_agent);
    end_program(s_line->server);
    delete s_line;
    s_line = nullptr;
}

bool ready(benchmark::State &state, Line *l) {
    if (l->error.empty()) return true;
    state.SkipWithError(l->error.c_str());
    return false;
}

void server_version(benchmark::State &state) {
    Line *l = line_up();
    if (!ready(state, l)) return;
    StationResponse rsp;
    std::string error;
    for (auto _ : state) {
        if (server_forward(l->socket, l->served->path(), {"version"}, kTimeoutMs, kTimeoutMs,
                           nullptr, nullptr, &rsp, &error) != SERVER_ANSWERED) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}

void bare_version(benchmark::State &state) {
    Line *l = line_up();
    if (!ready(state, l)) return;
    StationResponse rsp;
    std::string error;
    for (auto _ : state) {
        if (station_transact(&l->link, 0x00, {0x00}, kTimeoutMs, &rsp, &error) != 0) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    stay_on_this_processor();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RegisterBenchmark("server_rtt_version/ours", server_version);
    benchmark::RegisterBenchmark("server_rtt_version/anchor", bare_version);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    line_down();
    return 0;
}
