// `station serve`: the station server's command line (station_server.h does the work).
//
// Ctrl-C or SIGTERM ends it as `station plan` ends: the runs stop after their running
// exchange, their steps marked "always" still run, their records are kept; a second Ctrl-C
// ends it at once.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/paths.h"
#include "station/command_line.h"
#include "station/plan_command.h"
#include "station/server/control_socket.h"
#include "station/server/server_commands.h"
#include "station/server/station_server.h"

namespace {

// This text is a printf format: its one %s takes the default socket path, so a literal percent
// sign added here must be written as %%.
const char kServeHelp[] =
    "Serves handsets as a line's station does: holds the agent link of each handset (its\n"
    "engineering daemon's socket, taken again whenever the agent reconnects), tests each\n"
    "handset that connects when it has a plan (plug in, test, unplug), and answers the other\n"
    "`station` commands at once through its own socket: `station --server PATH --root ROOT\n"
    "version` costs one frame's round trip instead of a wait for the agent's next connection.\n"
    "\n"
    "  --root ROOT      a handset to serve (repeat for several); more are added and removed\n"
    "                   while it runs: `station add ROOT`, `station remove ROOT`, or the\n"
    "                   dashboard\n"
    "  --web-view URL   the web view of the --root before it (a simulated handset's\n"
    "                   http://127.0.0.1:PORT/), linked from its tile\n"
    "  --plan FILE      test every handset that connects with this plan; steps with a prompt\n"
    "                   ask at this terminal and on the dashboard\n"
    "  --results DIR    each run as JSON, JUnit XML and CSV, and the session's journal\n"
    "                   (default: ~/.local/state/station/runs)\n"
    "  --store URL      every run, step and measurement into the line's results store (a\n"
    "                   SQLite file or postgresql://USER@HOST/DB), through a local outbox\n"
    "  --outbox FILE    where records wait while the store is away (default: one file per\n"
    "                   store in ~/.local/state/station)\n"
    "  --store-wait SEC how long the end waits for the store (default 30)\n"
    "  --web PORT       the dashboard on http://127.0.0.1:PORT/ (0: a free port)\n"
    "  --socket PATH    the server's socket (default: %s),\n"
    "                   this user's only\n"
    "  --station NAME   this station's name in the records (default: the host's name)\n"
    "  --quiet          no line per event on this terminal\n"
    "\n"
    "A prompt is answered on the dashboard, here by typing its number and y or n (\"3 y\"; a\n"
    "bare \"y\" when one waits), or with `station answer PROMPT yes|no`. A handset under test\n"
    "takes no other command until its run ends. Ctrl-C stops: the running exchanges end, the\n"
    "steps marked \"always\" still run and every record is kept; a second Ctrl-C ends at once.\n"
    "Exit status: 0 stopped, 1 a record could not be kept, 2 bad usage, 3 cannot listen.\n"
    "Example: station serve --plan station/plans/full.json --root /tmp/r1 --root /tmp/r2 "
    "--web 8080";

// The value 2 means lock-free on every object. An atomic that used a hidden lock could hang the
// process when the signal interrupts the thread that holds it.
static_assert(ATOMIC_BOOL_LOCK_FREE == 2 && ATOMIC_POINTER_LOCK_FREE == 2,
              "both are used from a signal handler");
std::atomic<bool> s_stop(false);
// The server to wake, while its wake-up pipe is open.
std::atomic<StationServer *> s_server(nullptr);

// The flag is set before the wake-up, so that whoever wakes finds it already true. With s_server
// null, before the server has started or after it has finished, only the flag is set.
void on_stop_signal(int) {
    s_stop.store(true);
    if (StationServer *server = s_server.load()) server->wake();
    // Only SIGINT goes back to its default here: after a first SIGTERM one Ctrl-C is enough to end
    // the process, while a further SIGTERM comes back to this handler.
    signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends the station at once
}

int usage_error(const std::string &message) {
    return command_usage_error(STATION_SERVE_USAGE, message);
}

// Returns 0, or the usage error's status at the first bad argument, with *opt partly filled by
// then. The options with plain text values are written straight into *opt, so their branch has an
// empty body.
int parse_serve_args(const std::vector<std::string> &args, int connect_ms, ServeOptions *opt) {
    opt->connect_ms = connect_ms;
    for (size_t i = 0; i < args.size(); i++) {
        std::string v;
        if (command_option(args, &i, "--root", &v)) {
            opt->roots.push_back({v, ""});
        } else if (command_option(args, &i, "--web-view", &v)) {
            // The URL goes to the latest --root: in `--root /tmp/r1 --web-view URL --root /tmp/r2`
            // it belongs to /tmp/r1. A second URL for the same root is refused.
            if (opt->roots.empty() || !opt->roots.back().web_view.empty())
                return usage_error("--web-view belongs after the --root of its handset");
            opt->roots.back().web_view = v;
        } else if (command_option(args, &i, "--plan", &opt->plan_file) ||
                   command_option(args, &i, "--store", &opt->store) ||
                   command_option(args, &i, "--outbox", &opt->outbox) ||
                   command_option(args, &i, "--results", &opt->results_dir) ||
                   command_option(args, &i, "--socket", &opt->socket_path) ||
                   command_option(args, &i, "--station", &opt->station)) {
        } else if (command_option(args, &i, "--web", &v)) {
            char *end = nullptr;
            long port = strtol(v.c_str(), &end, 10);
            // Empty text needs its own check, as strtol() gives 0 for it and leaves *end at the
            // terminator, just like a valid "0". *end catches trailing text ("80x"), and a number
            // too big for a long comes back as an extreme value that the range refuses.
            if (v.empty() || *end || port < 0 || port > 65535)
                return usage_error("--web takes a port number (0: a free one)");
            opt->web_port = (int)port;
        } else if (command_option(args, &i, "--store-wait", &v)) {
            if (!command_seconds(v, &opt->store_wait_ms))
                return usage_error("--store-wait takes seconds");
        } else if (args[i] == "--quiet" || args[i] == "-q") {
            opt->quiet = true;
        } else {
            return usage_error("bad argument " + args[i]);
        }
    }
    if (!opt->results_dir.empty()) opt->results_dir = command_absolute(opt->results_dir);
    return 0;
}

// Needs a started server: the socket path and the port are asked of it, not of the options.
void print_banner(const StationServer &server, const ServeOptions &opt) {
    const Plan *plan = server.plan();
    if (plan)
        printf("station server: plan %s (%s, %zu steps), results in %s\n", plan->name.c_str(),
               plan->file.c_str(), plan->steps.size(), server.archive().dir().c_str());
    else
        printf("station server: no plan, links and commands only\n");
    printf("socket: %s (station --server %s status)\n", server.socket_path().c_str(),
           server.socket_path().c_str());
    // With --web 0 the option holds 0 while the server knows the port it got. A negative web_port,
    // which the parser never stores, means that no dashboard was asked for.
    if (opt.web_port >= 0) printf("dashboard:\nhttp://127.0.0.1:%d/\n", server.dashboard_port());
    printf("Ctrl-C stops\n");
    // Into a pipe or a file stdout is buffered, and a program that waits for the dashboard's
    // address would not see it while the server runs.
    fflush(stdout);
}

}  // namespace

int station_serve_main(const std::vector<std::string> &args, int connect_ms) {
    // Looked for before the parsing, so --help works beside arguments that are wrong.
    for (const auto &a : args)
        if (a == "--help" || a == "-h") {
            printf("usage: station %s\n\n", STATION_SERVE_USAGE);
            printf(kServeHelp, control_socket_default().c_str());
            printf("\n");
            return PLAN_EXIT_OK;
        }
    ServeOptions opt;
    if (parse_serve_args(args, connect_ms, &opt) != 0) return PLAN_EXIT_USAGE;
    // The station's own --root is a handset to serve too; after that the environment names no
    // root, as the server's threads reach every handset by its own root.
    if (const char *root = getenv("HANDSET_ROOT")) {
        // Put in front, so HANDSET_ROOT=/tmp/r0 with --root /tmp/r1 serves r0 first, then r1. An
        // empty variable adds no handset but is removed all the same. This has to precede start():
        // changing the environment while other threads read it is undefined.
        if (*root) opt.roots.insert(opt.roots.begin(), {root, ""});
        unsetenv("HANDSET_ROOT");
    }
    StationServer server;
    std::string error;
    // The signal handlers are not installed yet, so Ctrl-C during a slow start ends the process in
    // the default way.
    if (server.start(opt, &error) != 0) {
        fprintf(stderr, "station: %s\n", error.c_str());
        return PLAN_EXIT_LINK;
    }
    print_banner(server, opt);
    // Published before the handlers are installed, so that the first signal already finds a server
    // to wake.
    s_server = &server;
    struct sigaction sa;
    // Zeroed flags leave SA_RESTART out: a blocking call that the signal interrupts may return
    // with EINTR instead of being resumed.
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Without a terminal on standard input -1 is passed, so piped or redirected input is not
    // handed over as the operator's typing.
    server.run(&s_stop, isatty(STDIN_FILENO) ? STDIN_FILENO : -1);
    printf("stopping: the running exchanges end, then the records are closed\n");
    fflush(stdout);
    int status = server.finish();
    // Cleared before `server` is destroyed at the return; a SIGTERM that still reaches the handler
    // then sets the flag and touches no server.
    s_server = nullptr;
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    printf("stopped\n");
    return status;
}
