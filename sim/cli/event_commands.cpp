// `handset-sim key`, `touch`, `set` and `screenshot`: the simulator's operations on a root,
// for scripts and tests.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "sim/cli/cli.h"
#include "sim/sim.h"

namespace {

// Checks the command-line arguments of the four subcommands and hands them to the simulator's
// functions for a root. A wrong argument count returns -1 for the usage line, while a failed
// operation prints its error and returns 1.
bool parse_point(const std::string &text, std::pair<int, int> *p) {
    int x, y;
    char rest;
    // The extra %c catches trailing text: "3,4" converts two items and passes, "3,4x" converts
    // three and "3" only one, so both are refused.
    if (sscanf(text.c_str(), "%d,%d%c", &x, &y, &rest) != 2) return false;
    *p = {x, y};
    return true;
}

}  // namespace

int cmd_key(const std::vector<std::string> &args) {
    if (args.size() != 2) return -1;
    std::string error;
    return sim_key(args[0], args[1], &error) == 0 ? 0 : cli_fail(error);
}

int cmd_touch(const std::vector<std::string> &args) {
    if (args.size() < 2) return -1;
    std::vector<std::pair<int, int>> points;
    std::string error;
    for (size_t i = 1; i < args.size(); i++) {
        std::pair<int, int> p;
        if (!parse_point(args[i], &p))
            return cli_usage_fail("touch: bad point '" + args[i] + "' (want X,Y)");
        // Every point is checked before sim_touch runs, so a bad later point injects no part of
        // the gesture. A positive result blames the argument, a negative one is an ordinary
        // failure.
        int rc = sim_touch_check_point(args[0], p.first, p.second, &error);
        if (rc > 0) return cli_usage_fail("touch: " + error);
        if (rc < 0) return cli_fail(error);
        points.push_back(p);
    }
    return sim_touch(args[0], points, &error) == 0 ? 0 : cli_fail(error);
}

int cmd_set(const std::vector<std::string> &args) {
    // The help needs no root: with two arguments the first is not looked at.
    if ((args.size() == 1 && args[0] == "help") || (args.size() == 2 && args[1] == "help")) {
        fputs(sim_set_help().c_str(), stdout);
        return 0;
    }
    if (args.size() != 3) return -1;
    std::string error;
    return sim_set(args[0], args[1], args[2], &error) == 0 ? 0 : cli_fail(error);
}

int cmd_screenshot(const std::vector<std::string> &args) {
    if (args.size() != 2) return -1;
    std::string error;
    if (sim_screenshot(args[0], args[1], &error) != 0) return cli_fail(error);
    printf("%s\n", args[1].c_str());
    return 0;
}
