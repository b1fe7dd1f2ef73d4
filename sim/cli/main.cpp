// handset-sim: the simulated handset's command. Builds roots, serves them, injects keys and
// touches, changes hardware values, writes screenshots, and runs a whole simulated handset
// with both programs for a newcomer. Exit status 0 on success, 1 on failure, 2 on bad usage.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/process.h"
#include "sim/core/emulator.h"
#include "sim/core/sim_files.h"
#include "sim/core/sim_root.h"
#include "sim/core/web_data.h"
#include "sim/sim.h"

#ifndef FACTORYMENU_PATH
#define FACTORYMENU_PATH ""
#endif
#ifndef TESTAGENT_PATH
#define TESTAGENT_PATH ""
#endif

namespace {

const char kUsage[] =
    "usage: handset-sim COMMAND [ARGS]\n"
    "\n"
    "A simulated handset for the factory test programs, in a folder (the root).\n"
    "\n"
    "commands:\n"
    "  init ROOT [--scenario FILE|NAME]   build ROOT from a scenario (default: \"default\")\n"
    "  serve ROOT [--web PORT|--no-web]   hold the devices of ROOT and serve them, with the web\n"
    "                                     view on 127.0.0.1, until Ctrl-C\n"
    "  key ROOT KEY                       press and release a key (code or name: power,\n"
    "                                     volumedown, volumeup, menu, back, home, ...)\n"
    "  touch ROOT X,Y [X,Y ...]           touch down at the first point, move, lift (pixels)\n"
    "  set ROOT NAME VALUE                change a hardware value (`set ROOT help` lists them)\n"
    "  screenshot ROOT FILE.png           write what the display shows\n"
    "  verdicts ROOT [--json|--csv]       the fifteen verdicts factorymenu has stored\n"
    "  run [ROOT] [--scenario FILE|NAME] [--web PORT|--no-web]\n"
    "                                     build ROOT if needed, serve it and start factorymenu\n"
    "                                     and testagent in it; Ctrl-C stops everything\n"
    "\n"
    "`handset-sim COMMAND --help` describes one command. Scenarios: ";

struct Command {
    const char *name;
    const char *args;
    const char *help;
    int (*run)(const std::vector<std::string> &args);
};

// The signals that stop `serve` and `run`. They are blocked before the first thread starts,
// so every thread inherits the block and only the main thread takes them, with sigwait: a
// handler that sets a flag for a main thread in pause() loses a signal that lands between the
// flag's test and the pause, and leaves the command running until it is killed.
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// The signal mask the command started with, which the programs `run` starts get back.
sigset_t s_start_mask;

int fail(const std::string &message) {
    fprintf(stderr, "handset-sim: %s\n", message.c_str());
    return 1;
}

std::string scenario_file(const std::string &arg) {
    if (arg.find('/') != std::string::npos || access(arg.c_str(), F_OK) == 0) return arg;
    return sim_scenario_path(arg);
}

// Takes "--scenario X" out of the arguments; false when it lacks its value.
bool take_scenario(std::vector<std::string> &args, std::string *scenario) {
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i] != "--scenario") continue;
        if (i + 1 >= args.size()) return false;
        *scenario = scenario_file(args[i + 1]);
        args.erase(args.begin() + (long)i, args.begin() + (long)i + 2);
        return true;
    }
    return true;
}

// The web view's options: "--web PORT" (0, the default, takes a free port) or "--no-web".
struct WebOption {
    bool wanted = true;
    bool port_given = false;
    int port = 0;
};

// Takes the web view's options out of the arguments; false on a bad one.
bool take_web(std::vector<std::string> &args, WebOption *web) {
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

// Starts the web view when wanted. A failure stops the command only when a port was asked
// for; otherwise the handset runs without it and says why.
bool start_web(const WebOption &opt, const std::string &root, SimWeb **web) {
    *web = nullptr;
    if (!opt.wanted) return true;
    std::string error;
    *web = sim_web_start(root, opt.port, &error);
    if (*web) return true;
    if (opt.port_given) {
        fail("web view: " + error);
        return false;
    }
    printf("no web view: %s\n", error.c_str());
    return true;
}

// The address goes on a line of its own, for a terminal that makes it a link and for scripts.
void print_web_address(const SimWeb *web) {
    if (web) printf("http://127.0.0.1:%d/\n", sim_web_port(web));
}

int cmd_init(const std::vector<std::string> &in) {
    std::vector<std::string> args = in;
    std::string scenario = sim_scenario_path("default"), error;
    if (!take_scenario(args, &scenario) || args.size() != 1) return -1;
    if (sim_init_root(args[0], scenario, &error) != 0) return fail(error);
    printf("handset root %s built from %s\n", sim_absolute_root(args[0]).c_str(), scenario.c_str());
    return 0;
}

void block_stop_signals() {
    sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, &s_start_mask);
}

// Waits for a stop signal, at most `timeout_ms` (-1: for ever). True when one came.
bool wait_for_stop(int timeout_ms) {
    sigset_t set = stop_signals();
    if (timeout_ms < 0) {
        int sig;
        return sigwait(&set, &sig) == 0;
    }
    struct timespec ts = {timeout_ms / 1000, (long)(timeout_ms % 1000) * 1000000L};
    return sigtimedwait(&set, nullptr, &ts) > 0;
}

int cmd_serve(const std::vector<std::string> &in) {
    std::vector<std::string> args = in;
    WebOption web_opt;
    if (!take_web(args, &web_opt) || args.size() != 1) return -1;
    std::string error;
    block_stop_signals();
    SimServer *server = sim_serve_start(args[0], &error);
    if (!server) return fail(error);
    SimWeb *web;
    if (!start_web(web_opt, args[0], &web)) {
        sim_serve_stop(server);
        return 1;
    }
    printf("serving %s (pid %d); Ctrl-C stops\n", sim_absolute_root(args[0]).c_str(), getpid());
    if (web) printf("web view:\n");
    print_web_address(web);
    fflush(stdout);
    wait_for_stop(-1);
    sim_web_stop(web);
    sim_serve_stop(server);
    printf("stopped\n");
    return 0;
}

int cmd_key(const std::vector<std::string> &args) {
    if (args.size() != 2) return -1;
    std::string error;
    return sim_key(args[0], args[1], &error) == 0 ? 0 : fail(error);
}

bool parse_point(const std::string &text, std::pair<int, int> *p) {
    int x, y;
    char rest;
    if (sscanf(text.c_str(), "%d,%d%c", &x, &y, &rest) != 2) return false;
    *p = {x, y};
    return true;
}

int cmd_touch(const std::vector<std::string> &args) {
    if (args.size() < 2) return -1;
    std::vector<std::pair<int, int>> points;
    for (size_t i = 1; i < args.size(); i++) {
        std::pair<int, int> p;
        if (!parse_point(args[i], &p)) return fail("bad point '" + args[i] + "' (want X,Y)");
        points.push_back(p);
    }
    std::string error;
    return sim_touch(args[0], points, &error) == 0 ? 0 : fail(error);
}

int cmd_set(const std::vector<std::string> &args) {
    if ((args.size() == 1 && args[0] == "help") || (args.size() == 2 && args[1] == "help")) {
        fputs(sim_set_help().c_str(), stdout);
        return 0;
    }
    if (args.size() != 3) return -1;
    std::string error;
    return sim_set(args[0], args[1], args[2], &error) == 0 ? 0 : fail(error);
}

int cmd_screenshot(const std::vector<std::string> &args) {
    if (args.size() != 2) return -1;
    std::string error;
    if (sim_screenshot(args[0], args[1], &error) != 0) return fail(error);
    printf("%s\n", args[1].c_str());
    return 0;
}

// A stored verdict in words: the menu's 0 untested, 1 fail, 2 pass; no row is untested too.
std::string verdict_word(const nlohmann::json &value) {
    if (!value.is_number_integer()) return "untested";
    long long v = value.get<long long>();
    return v == 2 ? "pass" : v == 1 ? "fail" : v == 0 ? "untested" : "invalid";
}

// A CSV field, quoted when it needs to be.
std::string csv_field(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Reads the database read-only, with the web view's own item list and busy wait, so an export
// never holds up factorymenu. A root without a database yet exports fifteen untested items.
int cmd_verdicts(const std::vector<std::string> &args) {
    if (args.empty() || args.size() > 2) return -1;
    std::string format = args.size() == 2 ? args[1] : "";
    if (format != "" && format != "--json" && format != "--csv") return -1;
    std::string error;
    if (sim_check_root(args[0], &error) != 0) return fail(error);
    nlohmann::json table = web_read_verdicts(sim_absolute_root(args[0]));
    bool missing =
        access((sim_absolute_root(args[0]) + "/productinfo/engtest.db").c_str(), F_OK) != 0;
    bool failed = table.contains("error") && !missing;
    if (failed) return fail(table["error"].get<std::string>());
    if (missing) fprintf(stderr, "handset-sim: %s\n", table["error"].get<std::string>().c_str());
    for (auto &item : table["items"]) item["verdict"] = verdict_word(item["value"]);
    if (format == "--json") {
        table.erase("error");
        table["database"] = "/productinfo/engtest.db";
        printf("%s\n", table.dump(2).c_str());
        return 0;
    }
    if (format == "--csv") printf("id,key,title,value,verdict\n");
    for (const auto &item : table["items"]) {
        std::string value = item["value"].is_null() ? "" : item["value"].dump();
        std::string key = item["key"], title = item["title"], verdict = item["verdict"];
        if (format == "--csv")
            printf("%d,%s,%s,%s,%s\n", item["id"].get<int>(), csv_field(key).c_str(),
                   csv_field(title).c_str(), value.c_str(), verdict.c_str());
        else
            printf("%2d  %-20s %-9s %s\n", item["id"].get<int>(), key.c_str(), verdict.c_str(),
                   title.c_str());
    }
    return 0;
}

// A program of this build: beside this executable's folder in the build tree first (so a
// moved build tree still works), then where CMake put it.
std::string program_path(const char *name, const char *configured) {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        std::string dir(self);
        dir.resize(dir.rfind('/'));
        std::string candidate = dir + "/../" + name + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            char real[PATH_MAX];
            return realpath(candidate.c_str(), real) ? real : candidate;
        }
    }
    return configured;
}

pid_t start_program(const std::string &path, const std::string &root, const std::string &out) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    pthread_sigmask(SIG_SETMASK, &s_start_mask, nullptr);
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

int cmd_run(const std::vector<std::string> &in) {
    std::vector<std::string> args = in;
    std::string scenario, error;
    WebOption web_opt;
    if (!take_scenario(args, &scenario) || !take_web(args, &web_opt) || args.size() > 1) return -1;
    std::string root = sim_absolute_root(args.empty() ? default_run_root() : args[0]);
    if (!scenario.empty() || sim_check_root(root, nullptr) != 0) {
        if (scenario.empty()) scenario = sim_scenario_path("default");
        if (sim_init_root(root, scenario, &error) != 0) return fail(error);
        printf("built handset root %s from %s\n", root.c_str(), scenario.c_str());
    } else {
        printf("using handset root %s (as left by the last run; --scenario rebuilds it)\n",
               root.c_str());
    }
    block_stop_signals();
    SimServer *server = sim_serve_start(root, &error);
    if (!server) return fail(error);
    SimWeb *web;
    if (!start_web(web_opt, root, &web)) {
        sim_serve_stop(server);
        return 1;
    }

    std::vector<Program> programs = {
        {"factorymenu", program_path("factorymenu", FACTORYMENU_PATH), -1},
        {"testagent", program_path("testagent", TESTAGENT_PATH), -1},
    };
    printf("\nSimulated handset running (pid %d)\n", getpid());
    printf("  root:          %s\n", root.c_str());
    printf("  log:           %s/sim/log/main.log\n", root.c_str());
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
    printf(
        "\n  press a key:   handset-sim key %s power|volumeup|volumedown|menu|home|back\n"
        "  touch:         handset-sim touch %s X,Y [X,Y ...]\n"
        "  hardware:      handset-sim set %s help\n"
        "  screenshot:    handset-sim screenshot %s screen.png\n"
        "\nCtrl-C stops everything.\n",
        root.c_str(), root.c_str(), root.c_str(), root.c_str());
    if (web) printf("\nThe handset in a browser (screen, keys, touch, hardware, log, verdicts):\n");
    print_web_address(web);
    fflush(stdout);

    // Ended programs are reported as they end; a stop signal ends the wait at once.
    while (!wait_for_stop(100)) {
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

const Command kCommands[] = {
    {"init", "ROOT [--scenario FILE|NAME]",
     "Builds ROOT from a scenario file or a scenario name of the simulator. An existing root\n"
     "is rebuilt from nothing; a folder that is neither empty nor a root is refused.",
     cmd_init},
    {"serve", "ROOT [--web PORT|--no-web]",
     "Holds every event FIFO of ROOT open (events wait until a program reads them) and runs\n"
     "the services of the simulated hardware, until SIGINT or SIGTERM. The web view (the live\n"
     "screen, keys, touch, hardware switches, log, verdicts and modem commands) listens on\n"
     "127.0.0.1, on a free port unless --web names one; its address is printed on a line of\n"
     "its own.",
     cmd_serve},
    {"key", "ROOT KEY",
     "Presses and releases KEY on the device that has it: a Linux key code or power,\n"
     "volumedown, volumeup, menu, back, home, media, end, camera, up, down, left, right,\n"
     "enter. A key of the touch panel's virtual key map is a tap at its centre.",
     cmd_key},
    {"touch", "ROOT X,Y [X,Y ...]",
     "Touches the panel at the first point (screen pixels), moves through the others and\n"
     "lifts.",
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
    {"run", "[ROOT] [--scenario FILE|NAME] [--web PORT|--no-web]",
     "Builds ROOT (default /tmp/handset-root-$USER) when it is not a root yet or a scenario\n"
     "is given, serves it, starts factorymenu and testagent in it and says where everything\n"
     "is, the web view's address last. Ctrl-C stops them all; the root stays.",
     cmd_run},
};

void print_usage(FILE *out) {
    fputs(kUsage, out);
    std::string dir = sim_scenario_path("x");
    dir.resize(dir.size() - strlen("/x.json"));
    std::string names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0)
                names += (names.empty() ? "" : ", ") + n.substr(0, n.size() - 5);
        }
        closedir(d);
    }
    fprintf(out, "%s (in %s)\n", names.c_str(), dir.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 ||
        strcmp(argv[1], "help") == 0) {
        print_usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    for (const Command &c : kCommands) {
        if (strcmp(argv[1], c.name) != 0) continue;
        std::vector<std::string> args(argv + 2, argv + argc);
        for (const auto &a : args)
            if (a == "--help" || a == "-h") {
                printf("usage: handset-sim %s %s\n\n%s\n", c.name, c.args, c.help);
                return 0;
            }
        int rc = c.run(args);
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
