// The options and stop signals the subcommands share: see cli.h.
#include "sim/cli/cli.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "sim/core/sim_files.h"
#include "sim/sim.h"

namespace {

// Takes shared options out of a subcommand's argument list, starts and announces the web view, and
// handles the stop signals. The option functions erase what they recognise, so a caller runs them
// first and then counts what is left as its own arguments. The signal functions share
// s_start_mask: cli_block_stop_signals fills it, and cli_restore_signal_mask puts it back in a
// child.
constexpr long kMaxLogLimit = 1L << 30;

// The signal mask the command started with, which the programs `run` starts get back.
sigset_t s_start_mask;

// Blocking and waiting both use this one set, because sigwait needs the signals it waits for to be
// blocked already.
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// A file in the current folder wins over a scenario name of the same spelling. A path with a slash
// is returned even if no such file exists, so that error surfaces when the file is read.
std::string scenario_file(const std::string &arg) {
    if (arg.find('/') != std::string::npos || access(arg.c_str(), F_OK) == 0) return arg;
    return sim_scenario_path(arg);
}

}  // namespace

int cli_fail(const std::string &message) {
    fprintf(stderr, "handset-sim: %s\n", message.c_str());
    return 1;
}

int cli_usage_fail(const std::string &message) {
    cli_fail(message);
    return -1;
}

// Without the option *scenario keeps the caller's value, which lets cmd_init set its default
// first. Only the first occurrence is taken; a second stays in args and fails the caller's count.
bool cli_take_scenario(std::vector<std::string> &args, std::string *scenario) {
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i] != "--scenario") continue;
        if (i + 1 >= args.size()) return false;
        *scenario = scenario_file(args[i + 1]);
        args.erase(args.begin() + (long)i, args.begin() + (long)i + 2);
        return true;
    }
    return true;
}

bool cli_take_log_limit(std::vector<std::string> &args, SimServeOptions *options) {
    options->log_limit = kSimDefaultLogLimit;
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i] != "--log-limit") continue;
        std::string text = i + 1 < args.size() ? args[i + 1] : "";
        long scale = 1;
        if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) scale = 1024;
        if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) scale = 1024 * 1024;
        if (scale != 1) text.pop_back();
        long n;
        // Dividing the limit keeps n * scale from overflowing a 32-bit long: with M the bound is
        // 1024, so "1024M" passes and "1025M" is refused.
        if (!sim_parse_long(text, &n) || n < 0 || n > kMaxLogLimit / scale) {
            fprintf(stderr,
                    "handset-sim: --log-limit takes a size in bytes, or with K or M (\"1M\"; 0 "
                    "never rotates the log)\n");
            return false;
        }
        options->log_limit = n * scale;
        args.erase(args.begin() + (long)i, args.begin() + (long)i + 2);
        return true;
    }
    return true;
}

// Erasing moves the next argument to index i, so i advances only past arguments that are kept. The
// last --web wins, but --no-web holds in either order.
bool cli_take_web(std::vector<std::string> &args, WebOption *web) {
    for (size_t i = 0; i < args.size();) {
        if (args[i] == "--no-web") {
            web->wanted = false;
            args.erase(args.begin() + (long)i);
        } else if (args[i] == "--web") {
            long port;
            if (i + 1 >= args.size() || !sim_parse_long(args[i + 1], &port) || port < 0 ||
                port > 65535) {
                fprintf(stderr, "handset-sim: --web takes a port number (0: a free one)\n");
                return false;
            }
            web->port = (int)port;
            web->port_given = true;
            args.erase(args.begin() + (long)i, args.begin() + (long)i + 2);
        } else {
            i++;
        }
    }
    return true;
}

bool cli_start_web(const WebOption &opt, const std::string &root, SimWeb **web) {
    *web = nullptr;
    if (!opt.wanted) return true;
    std::string error;
    *web = sim_web_start(root, opt.port, &error);
    if (*web) return true;
    if (opt.port_given) {
        cli_fail("web view: " + error);
        return false;
    }
    printf("no web view: %s\n", error.c_str());
    return true;
}

void cli_print_web_address(const SimWeb *web) {
    if (web) printf("http://127.0.0.1:%d/\n", sim_web_port(web));
}

void cli_block_stop_signals() {
    sigset_t set = stop_signals();
    // A second call would save the already blocked mask as the starting one.
    pthread_sigmask(SIG_BLOCK, &set, &s_start_mask);
}

bool cli_wait_for_stop(int timeout_ms) {
    sigset_t set = stop_signals();
    if (timeout_ms < 0) {
        int sig;
        return sigwait(&set, &sig) == 0;
    }
    // Nanoseconds must stay below one second, hence the split: 1500 gives 1 s and 500000000 ns.
    struct timespec ts = {timeout_ms / 1000, (long)(timeout_ms % 1000) * 1000000L};
    return sigtimedwait(&set, nullptr, &ts) > 0;
}

// A signal mask survives fork and exec, so without this the started programs would keep SIGTERM
// blocked and sit out the request to stop.
void cli_restore_signal_mask() {
    pthread_sigmask(SIG_SETMASK, &s_start_mask, nullptr);
}
