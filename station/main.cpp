// station: the PC test station's side of the agent link, one command per call.
//
// It listens as the engineering daemon on the handset's "eng_autotst_sck", waits for the
// agent to connect and greet, sends the command's frame, prints the decoded answer and exits.
// With a station server (--server PATH, or STATION_SERVER), the server that holds the agent's
// link sends the frame, and the answer comes without a wait for the agent's next connection.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/paths.h"
#include "station/plan_command.h"
#include "station/plan_values.h"
#include "station/command_line.h"
#include "station/radio_commands.h"
#include "station/server/server_commands.h"
#include "station/station_commands.h"
#include "station/station_link.h"

namespace {

enum { EXIT_OK = 0, EXIT_AGENT_FAILED = 1, EXIT_USAGE = 2, EXIT_LINK = 3 };

// The commands of whole runs and of the station server, which take their own words.
struct StationRunCommand {
    const char *name;
    const char *usage;
    int (*main)(const std::vector<std::string> &args, int connect_ms);
};

const StationRunCommand kRunCommands[] = {
    {"plan", STATION_PLAN_USAGE, station_plan_main},
    {"replay", STATION_REPLAY_USAGE, station_replay_main},
    {"report", STATION_REPORT_USAGE, station_report_main},
    {"yield", STATION_YIELD_USAGE, station_yield_main},
    {"outbox", STATION_OUTBOX_USAGE, station_outbox_main},
    {"serve", STATION_SERVE_USAGE, station_serve_main},
    {"add", STATION_ADD_USAGE, station_add_main},
    {"remove", STATION_REMOVE_USAGE, station_remove_main},
    {"retest", STATION_RETEST_USAGE, station_retest_main},
    {"answer", STATION_ANSWER_USAGE, station_answer_main},
    {"status", STATION_STATUS_USAGE, station_status_main},
};

// Null for a name that is not one of them.
const StationRunCommand *find_run_command(const std::string &name) {
    for (const auto &c : kRunCommands)
        if (name == c.name) return &c;
    return nullptr;
}

void print_usage(FILE *out) {
    fprintf(out,
            "usage: station [--root ROOT] [--server PATH] [--timeout SEC] [--reply-timeout SEC] "
            "COMMAND [ARGS]\n"
            "\n"
            "Stands in for the engineering daemon of a handset: waits for testagent to connect,\n"
            "sends one command and prints the answer.\n"
            "\n"
            "options:\n"
            "  --root ROOT          the simulated handset (default: $HANDSET_ROOT)\n"
            "  --server PATH        send the command through the station server at PATH (default:\n"
            "                       $STATION_SERVER); without one there, link directly\n"
            "  --timeout SEC        how long to wait for the agent to connect (default 10)\n"
            "  --reply-timeout SEC  how long to wait for its answer (default 60)\n"
            "\n"
            "commands (station COMMAND --help for each):\n");
    size_t count;
    const StationCommand *cmds = station_commands(&count);
    for (size_t i = 0; i < count; i++) fprintf(out, "  %s\n", cmds[i].usage);
    for (const auto &run : kRunCommands) fprintf(out, "  %s\n", run.usage);
    fprintf(out,
            "\nexit status: 0 done, 1 the agent reported a failure, 2 bad usage, 3 no agent or "
            "link lost\n");
}

bool parse_seconds(const char *text, int *ms) {
    char *end = nullptr;
    double s = strtod(text, &end);
    if (!*text || *end || s <= 0 || s > 86400) return false;
    *ms = (int)(s * 1000);
    return true;
}

// A wait shown on one line of standard error, rewritten in place, on a terminal only: what
// scripts read stays as it was.
struct WaitLine {
    bool shown = false;
    std::string root;  // the handset whose agent is awaited
};

void show_line(WaitLine *line, const std::string &text) {
    if (!isatty(STDERR_FILENO)) return;
    fprintf(stderr, "\r\033[K%s", text.c_str());
    line->shown = true;
}

// Before the command's answer is printed, or its error.
void end_line(WaitLine *line) {
    if (line->shown) fprintf(stderr, "\r\033[K");
    line->shown = false;
}

// A search that asks again shows how long it has waited.
void show_search_wait(void *line, int64_t waited_ms, int64_t limit_ms) {
    char text[64];
    snprintf(text, sizeof text, "waiting: %.1f s of %.0f s", waited_ms / 1000.0, limit_ms / 1000.0);
    show_line(static_cast<WaitLine *>(line), text);
}

// The agent connects within moments when it runs; a wait past the first second shows whose
// agent the station waits for and how long it goes on waiting.
void show_agent_wait(void *ctx, int64_t waited_ms, int64_t limit_ms) {
    if (waited_ms < 1000) return;
    auto *line = static_cast<WaitLine *>(ctx);
    long long left_s = (limit_ms - waited_ms + 999) / 1000;
    std::string whose = line->root.empty() ? "" : " (" + line->root + ")";
    show_line(line, "waiting for the handset's agent" + whose + ": " + std::to_string(left_s) +
                        " s left");
}

}  // namespace

int main(int argc, char **argv) {
    signal(SIGPIPE, SIG_IGN);
    int connect_ms = 10000, reply_ms = 60000;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        std::string opt = argv[i];
        if (opt == "--help" || opt == "-h") {
            print_usage(stdout);
            return EXIT_OK;
        }
        bool has_value = i + 1 < argc;
        if (opt == "--root" && has_value) {
            setenv("HANDSET_ROOT", argv[++i], 1);
        } else if (opt == "--server" && has_value) {
            // The commands of the server's own (add, status...) read it from there too.
            setenv("STATION_SERVER", argv[++i], 1);
        } else if (opt == "--timeout" && has_value && parse_seconds(argv[i + 1], &connect_ms)) {
            i++;
        } else if (opt == "--reply-timeout" && has_value && parse_seconds(argv[i + 1], &reply_ms)) {
            i++;
        } else {
            fprintf(stderr, "station: bad option %s\n\n", argv[i]);
            print_usage(stderr);
            return EXIT_USAGE;
        }
    }
    if (i >= argc) {
        print_usage(stderr);
        return EXIT_USAGE;
    }
    if (const StationRunCommand *run = find_run_command(argv[i]))
        return run->main(std::vector<std::string>(argv + i + 1, argv + argc), connect_ms);
    const StationCommand *cmd = station_find_command(argv[i]);
    if (!cmd) {
        fprintf(stderr, "station: unknown command \"%s\"\n\n", argv[i]);
        print_usage(stderr);
        return EXIT_USAGE;
    }
    std::vector<std::string> args(argv + i + 1, argv + argc);
    for (const auto &a : args) {
        if (a == "--help" || a == "-h") {
            printf("usage: station [--root ROOT] %s\n\n%s\n\n%s", cmd->usage, cmd->help,
                   plan_values_help(cmd->name).c_str());
            return EXIT_OK;
        }
    }
    StationRequest req;
    std::string error;
    if (cmd->build(args, &req, &error) != 0) {
        fprintf(stderr, "station: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    if (handset_require_root("station") != 0) return EXIT_USAGE;

    StationResponse rsp;
    WaitLine line;
    line.root = handset_root() ? handset_root() : "";
    bool linked = false;
    const char *server = getenv("STATION_SERVER");
    ServerForward via = SERVER_DIRECT;
    if (server && *server) {
        std::vector<std::string> words(argv + i, argv + argc);
        via = server_forward(server, command_absolute(handset_root()), words, connect_ms, reply_ms,
                             show_search_wait, &line, &rsp, &error);
        linked = via == SERVER_ANSWERED;
    }
    if (via == SERVER_DIRECT) {
        StationConn conn;
        linked = station_listen(&conn, &error) == 0 &&
                 station_accept(&conn, connect_ms, &error, show_agent_wait, &line) == 0;
        end_line(&line);
        linked = linked &&
                 station_exchange(&conn, req, reply_ms, show_search_wait, &line, &rsp, &error) == 0;
        station_close(&conn);
    }
    end_line(&line);
    if (!linked) {
        fprintf(stderr, "station: %s\n", error.c_str());
        return EXIT_LINK;
    }
    std::string text;
    StationOutcome outcome = cmd->decode(req, rsp, &text);
    if (outcome != STATION_OK && req.wait_ms > 0) text += "\n" + radio_wait_note(req);
    printf("%s\n", text.c_str());
    return outcome == STATION_OK ? EXIT_OK : EXIT_AGENT_FAILED;
}
