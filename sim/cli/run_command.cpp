// `handset-sim run`: a whole simulated handset for a newcomer. Builds the root when needed,
// serves it with the web view, starts factorymenu and testagent in it and reports their ends,
// until a stop signal stops them all; the root stays.
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/process.h"
#include "sim/cli/cli.h"
#include "sim/core/emulator.h"
#include "sim/core/sim_files.h"
#include "sim/core/sim_root.h"
#include "sim/sim.h"

#ifndef FACTORYMENU_PATH
#define FACTORYMENU_PATH ""
#endif
#ifndef TESTAGENT_PATH
#define TESTAGENT_PATH ""
#endif

namespace {

// A program of this build: beside this executable's folder in the build tree first (so a
// moved build tree still works), then where CMake put it.
std::string program_path(const char *name, const char *configured) {
    std::string dir = sim_program_dir();
    std::string candidate = dir + "/../" + name + "/" + name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) {
        char real[PATH_MAX];
        return realpath(candidate.c_str(), real) ? real : candidate;
    }
    return configured;
}

pid_t start_program(const std::string &path, const std::string &root, const std::string &out) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    cli_restore_signal_mask();
    setenv("HANDSET_ROOT", root.c_str(), 1);
    if (chdir(root.c_str()) != 0) _exit(126);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int in = open("/dev/null", O_RDONLY);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
    }
    if (in >= 0) dup2(in, 0);
    // A cross build's programs run through its emulator, as this one does.
    std::vector<std::string> words = sim_emulator_for(path);
    words.push_back(path);
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

struct Program {
    const char *name;
    std::string path;
    pid_t pid;
};

// A program that has ended and been reaped: it is no process of the root any more.
void reaped(Program &p) {
    proc_forget(p.pid);
    p.pid = -1;
}

void stop_programs(std::vector<Program> &programs) {
    for (auto &p : programs)
        if (p.pid > 0) kill(p.pid, SIGTERM);  // our own children, inside the root
    for (int i = 0; i < 200; i++) {
        bool left = false;
        for (auto &p : programs) {
            if (p.pid > 0 && waitpid(p.pid, nullptr, WNOHANG) == p.pid) reaped(p);
            left = left || p.pid > 0;
        }
        if (!left) return;
        usleep(10000);
    }
    for (auto &p : programs)
        if (p.pid > 0) {
            kill(p.pid, SIGKILL);
            waitpid(p.pid, nullptr, 0);
            reaped(p);
        }
}

std::string default_run_root() {
    const char *user = getenv("USER");
    return std::string("/tmp/handset-root-") + (user && *user ? user : std::to_string(getuid()));
}

// The default root, or when another run serves it the first of ROOT-2, ROOT-3, ... that none
// serves: a second run of a newcomer's one command gets a handset of its own.
std::string free_default_root() {
    const std::string first = default_run_root();
    const int pid = sim_running_server(first);
    if (pid == 0) return first;
    for (int n = 2; n < 100; n++) {
        std::string root = first + "-" + std::to_string(n);
        if (sim_running_server(root) == 0) {
            printf("%s is served by another run (process %d); this run uses %s\n", first.c_str(),
                   pid, root.c_str());
            return root;
        }
    }
    return first;  // the server's own refusal says what is wrong
}

// This build's handset-sim, by its full path, so that the commands printed can be pasted.
std::string self_path() {
    std::string dir = sim_program_dir();
    return dir.empty() ? "handset-sim" : dir + "/handset-sim";
}

}  // namespace

int cmd_run(const std::vector<std::string> &in) {
    std::vector<std::string> args = in;
    std::string scenario, error;
    WebOption web_opt;
    SimServeOptions serve_opt;
    if (!cli_take_scenario(args, &scenario) || !cli_take_web(args, &web_opt) ||
        !cli_take_log_limit(args, &serve_opt) || args.size() > 1)
        return -1;
    std::string root = sim_absolute_root(args.empty() ? free_default_root() : args[0]);
    if (int pid = sim_running_server(root))
        return cli_fail(root + " is already served by another run (process " + std::to_string(pid) +
                        "): give another root folder as the first argument, for example " + root +
                        "-2");
    if (!scenario.empty() || sim_check_root(root, nullptr) != 0) {
        if (scenario.empty()) scenario = sim_scenario_path("default");
        if (sim_init_root(root, scenario, &error) != 0) return cli_fail(error);
        printf("built handset root %s from %s\n", root.c_str(), scenario.c_str());
    } else {
        printf("using handset root %s (as left by the last run; --scenario rebuilds it)\n",
               root.c_str());
    }
    cli_block_stop_signals();
    SimServer *server = sim_serve_start(root, serve_opt, &error);
    if (!server) return cli_fail(error);
    SimWeb *web;
    if (!cli_start_web(web_opt, root, &web)) {
        sim_serve_stop(server);
        return 1;
    }

    std::vector<Program> programs = {
        {"factorymenu", program_path("factorymenu", FACTORYMENU_PATH), -1},
        {"testagent", program_path("testagent", TESTAGENT_PATH), -1},
    };
    printf("\nSimulated handset running (pid %d)\n", getpid());
    printf("  root:          %s\n", root.c_str());
    printf("  log:           %s/sim/log/main.log%s\n", root.c_str(),
           serve_opt.log_limit > 0 ? " (the one before in main.log.1)" : "");
    for (auto &p : programs) {
        std::string out = root + "/sim/log/" + p.name + ".out";
        if (access(p.path.c_str(), X_OK) != 0) {
            printf("  %-14s not built (%s); build it and run again\n",
                   (std::string(p.name) + ":").c_str(),
                   p.path.empty() ? "unknown path" : p.path.c_str());
            continue;
        }
        p.pid = start_program(p.path, root, out);
        if (p.pid > 0) proc_record_in(root.c_str(), p.pid);
        printf("  %-14s pid %d, output in %s\n", (std::string(p.name) + ":").c_str(), (int)p.pid,
               out.c_str());
    }
    const std::string sim = self_path();
    printf(
        "\n  press a key:   %s key %s power|volumeup|volumedown|menu|home|back\n"
        "  touch:         %s touch %s X,Y [X,Y ...]\n"
        "  hardware:      %s set %s help\n"
        "  screenshot:    %s screenshot %s screen.png\n"
        "\nCtrl-C stops everything.\n",
        sim.c_str(), root.c_str(), sim.c_str(), root.c_str(), sim.c_str(), root.c_str(),
        sim.c_str(), root.c_str());
    if (web) printf("\nThe handset in a browser (screen, keys, touch, hardware, log, verdicts):\n");
    cli_print_web_address(web);
    fflush(stdout);

    // Ended programs are reported as they end; a stop signal ends the wait at once.
    while (!cli_wait_for_stop(100)) {
        for (auto &p : programs) {
            int status;
            if (p.pid > 0 && waitpid(p.pid, &status, WNOHANG) == p.pid) {
                reaped(p);
                if (WIFEXITED(status))
                    printf("%s exited with status %d\n", p.name, WEXITSTATUS(status));
                else
                    printf("%s ended by signal %d\n", p.name, WTERMSIG(status));
                fflush(stdout);
            }
        }
    }
    printf("\nstopping...\n");
    stop_programs(programs);
    sim_web_stop(web);
    sim_serve_stop(server);
    printf("stopped; the root stays in %s\n", root.c_str());
    return 0;
}
