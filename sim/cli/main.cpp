// handset-sim: the simulated handset's command. Builds roots, serves them, injects keys and
// touches, changes hardware values, writes screenshots, and runs a whole simulated handset
// with both programs for a newcomer. Exit status 0 on success, 1 on failure, 2 on bad usage.
//
// The subcommands live in the units of this folder, by group (see cli.h); this unit holds the
// table main dispatches through, with each subcommand's usage and help.
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "sim/cli/cli.h"
#include "sim/sim.h"

namespace {

// Finds the subcommand named by the first argument in kCommands, runs it with the remaining
// arguments and turns its result into the exit status. The table also supplies the texts for a
// subcommand's --help and for its bad-usage line, whereas the general help comes from kUsage. That
// text stops in mid-line on purpose: print_usage completes it with the scenario names it finds on
// disk.
const char kUsage[] =
    "usage: handset-sim COMMAND [ARGS]\n"
    "\n"
    "A simulated handset for the factory test programs, in a folder (the root).\n"
    "\n"
    "commands:\n"
    "  init ROOT [--scenario FILE|NAME]   build ROOT from a scenario (default: \"default\")\n"
    "  serve ROOT [--web PORT|--no-web] [--log-limit SIZE]\n"
    "                                     hold the devices of ROOT and serve them, with the web\n"
    "                                     view on 127.0.0.1, until Ctrl-C\n"
    "  key ROOT KEY                       press and release a key (code or name: power,\n"
    "                                     volumedown, volumeup, menu, back, home, ...)\n"
    "  touch ROOT X,Y [X,Y ...]           touch down at the first point, move, lift (pixels)\n"
    "  set ROOT NAME VALUE                change a hardware value (`set ROOT help` lists them)\n"
    "  screenshot ROOT FILE.png           write what the display shows\n"
    "  verdicts ROOT [--json|--csv]       the fifteen verdicts factorymenu has stored\n"
    "  run [ROOT] [--scenario FILE|NAME] [--web PORT|--no-web] [--log-limit SIZE]\n"
    "                                     build ROOT if needed, serve it and start factorymenu\n"
    "                                     and testagent in it; Ctrl-C stops everything\n"
    "\n"
    "`handset-sim COMMAND --help` describes one command. Scenarios: ";

// What `serve` and `run` say of the log's rotation.
#define LOG_LIMIT_HELP                                                                        \
    "\nThe handset log, ROOT/sim/log/main.log, is renamed to main.log.1 (replacing the one\n" \
    "before) when it reaches --log-limit (default 1M; K and M count KiB and MiB; 0: never)."

// One row of the dispatch table. A negative result from run means bad usage and makes main print
// args again; other results become the exit status unchanged.
struct Command {
    const char *name;
    const char *args;
    const char *help;
    int (*run)(const std::vector<std::string> &args);
};

// main takes the first row whose name matches exactly, so names must be unique while their order
// is free. kUsage is separate text, so a new or changed subcommand has to be entered there as
// well.
const Command kCommands[] = {
    {"init", "ROOT [--scenario FILE|NAME]",
     "Builds ROOT from a scenario file or a scenario name of the simulator. An existing root\n"
     "is rebuilt from nothing; a folder that is neither empty nor a root is refused.",
     cmd_init},
    {"serve", "ROOT [--web PORT|--no-web] [--log-limit SIZE]",
     "Holds every event FIFO of ROOT open (events wait until a program reads them) and runs\n"
     "the services of the simulated hardware, until SIGINT or SIGTERM. The web view (the live\n"
     "screen, keys, touch, hardware switches, log, verdicts and modem commands) listens on\n"
     "127.0.0.1, on a free port unless --web names one; its address is printed on a line of\n"
     "its own." LOG_LIMIT_HELP,
     cmd_serve},
    {"key", "ROOT KEY",
     "Presses and releases KEY on the device that has it: a Linux key code or power,\n"
     "volumedown, volumeup, menu, back, home, media, end, camera, up, down, left, right,\n"
     "enter. A key of the touch panel's virtual key map is a tap at its centre.",
     cmd_key},
    {"touch", "ROOT X,Y [X,Y ...]",
     "Touches the panel at the first point (screen pixels), moves through the others and\n"
     "lifts. Every point must lie on the display (x 0..width-1, y 0..height-1) or on a\n"
     "virtual key of the panel's map; `key ROOT menu|home|back` taps those at their centre.",
     cmd_touch},
    {"set", "ROOT NAME VALUE | ROOT help",
     "Changes one hardware value of the simulated handset. `set ROOT help` lists the names.",
     cmd_set},
    {"screenshot", "ROOT FILE.png", "Writes the frame the display shows as a PNG.", cmd_screenshot},
    {"verdicts", "ROOT [--json|--csv]",
     "Prints the verdicts of the fifteen test items that factorymenu stored in the root's\n"
     "/productinfo/engtest.db (pass, fail or untested), as a table, as JSON (id, key, title,\n"
     "stored value, verdict) or as CSV. The database is only read, never locked for long.",
     cmd_verdicts},
    {"run", "[ROOT] [--scenario FILE|NAME] [--web PORT|--no-web] [--log-limit SIZE]",
     "Builds ROOT (default /tmp/handset-root-$USER) when it is not a root yet or a scenario\n"
     "is given, serves it, starts factorymenu and testagent in it and says where everything\n"
     "is, the web view's address last. Ctrl-C stops them all; the root stays." LOG_LIMIT_HELP,
     cmd_run},
};

// Lists the scenarios by reading their folder at run time, so a new .json file shows up without a
// change here. Names come in the order readdir gives them. If the folder cannot be opened, the
// usage is still printed, with an empty list.
void print_usage(FILE *out) {
    fputs(kUsage, out);
    std::string dir = sim_scenario_path("x");
    // The folder is derived from the path of a made-up scenario "x" by cutting the seven
    // characters of "/x.json". This depends on sim_scenario_path giving FOLDER/NAME.json for a
    // bare name.
    dir.resize(dir.size() - strlen("/x.json"));
    std::string names;
    if (UniqueDir d(opendir(dir.c_str())); d.valid()) {
        while (struct dirent *e = readdir(d.get())) {
            std::string n = e->d_name;
            // The length test comes first so that the subtraction cannot wrap, and it also skips a
            // file called just ".json". For "default.json", 12 characters, the comparison starts
            // at 7 and "default" is kept.
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0)
                names += (names.empty() ? "" : ", ") + n.substr(0, n.size() - 5);
        }
    }
    fprintf(out, "%s (in %s)\n", names.c_str(), dir.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    // The argc test must stay first: without arguments argv[1] is null and strcmp must not see it.
    if (argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 ||
        strcmp(argv[1], "help") == 0) {
        // Help that was asked for is normal output with status 0; a missing command is bad usage,
        // so the same text goes to standard error with status 2.
        print_usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    for (const Command &c : kCommands) {
        if (strcmp(argv[1], c.name) != 0) continue;
        std::vector<std::string> args(argv + 2, argv + argc);
        // Help is looked for among all the arguments before the subcommand runs, so `init ROOT
        // --help` builds nothing. A plain "help" is not caught here, which leaves `set ROOT help`
        // to cmd_set.
        for (const auto &a : args)
            if (a == "--help" || a == "-h") {
                printf("usage: handset-sim %s %s\n\n%s\n", c.name, c.args, c.help);
                return 0;
            }
        int rc = c.run(args);
        // The subcommand has already printed its own message, if it had one, so only the usage
        // line is added.
        if (rc < 0) {
            fprintf(stderr, "usage: handset-sim %s %s\n", c.name, c.args);
            return 2;
        }
        return rc;
    }
    fprintf(stderr, "handset-sim: unknown command '%s'\n\n", argv[1]);
    print_usage(stderr);
    return 2;
}
