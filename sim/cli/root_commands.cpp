// `handset-sim init` and `serve`: building a root from a scenario, and serving it (with the web
// view) until a stop signal.
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim/cli/cli.h"
#include "sim/core/sim_root.h"
#include "sim/sim.h"

// Builds a root from a scenario, or serves an existing one until a stop signal arrives. Both
// commands work on a copy of the arguments, remove the options and require exactly one remaining
// word, the root.
int cmd_init(const std::vector<std::string> &in) {
    std::vector<std::string> args = in;
    std::string scenario = sim_scenario_path("default"), error;
    if (!cli_take_scenario(args, &scenario) || args.size() != 1) return -1;
    if (sim_init_root(args[0], scenario, &error) != 0) return cli_fail(error);
    printf("handset root %s built from %s\n", sim_absolute_root(args[0]).c_str(), scenario.c_str());
    return 0;
}

int cmd_serve(const std::vector<std::string> &in) {
    std::vector<std::string> args = in;
    WebOption web_opt;
    SimServeOptions serve_opt;
    if (!cli_take_web(args, &web_opt) || !cli_take_log_limit(args, &serve_opt) || args.size() != 1)
        return -1;
    std::string error;
    // Must come before sim_serve_start, so that threads started from there on inherit the block.
    cli_block_stop_signals();
    SimServer *server = sim_serve_start(args[0], serve_opt, &error);
    if (!server) return cli_fail(error);
    SimWeb *web;
    if (!cli_start_web(web_opt, args[0], &web)) {
        sim_serve_stop(server);
        return 1;
    }
    printf("serving %s (pid %d); Ctrl-C stops\n", sim_absolute_root(args[0]).c_str(), getpid());
    if (web) printf("web view:\n");
    cli_print_web_address(web);
    // Standard output to a pipe is buffered, so without the flush a script would not see the
    // address while the command waits.
    fflush(stdout);
    cli_wait_for_stop(-1);
    // Stops in the reverse order of starting.
    sim_web_stop(web);
    sim_serve_stop(server);
    printf("stopped\n");
    return 0;
}
