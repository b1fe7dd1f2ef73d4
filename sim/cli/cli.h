// What the units of the handset-sim command share: the subcommands main dispatches to, the
// options several of them take, and the stop signals of the commands that run until stopped.
//
// A subcommand gets its arguments after the command's name and returns the exit status: 0,
// 1 on failure (after its message on standard error), or -1 for bad usage, which main answers
// with the subcommand's usage line and exit status 2.
#pragma once

#include <string>
#include <vector>

struct SimWeb;

// The subcommands, by group: building and serving a root (root_commands.cpp), a whole handset
// with both programs (run_command.cpp), events and hardware of a root (event_commands.cpp),
// and the stored verdicts (verdicts_command.cpp).
int cmd_init(const std::vector<std::string> &args);
int cmd_serve(const std::vector<std::string> &args);
int cmd_run(const std::vector<std::string> &args);
int cmd_key(const std::vector<std::string> &args);
int cmd_touch(const std::vector<std::string> &args);
int cmd_set(const std::vector<std::string> &args);
int cmd_screenshot(const std::vector<std::string> &args);
int cmd_verdicts(const std::vector<std::string> &args);

// Prints "handset-sim: MESSAGE" on standard error and returns 1.
int cli_fail(const std::string &message);
// The same for an argument the command cannot take: returns -1, so the usage line follows.
int cli_usage_fail(const std::string &message);

// Takes "--scenario X" out of the arguments (X a scenario file, or a scenario name of the
// simulator); false when it lacks its value.
bool cli_take_scenario(std::vector<std::string> &args, std::string *scenario);

// Takes "--log-limit SIZE" out of the arguments (bytes, or with K or M: "512K", "4M"; 0 never
// rotates) into options->log_limit, which starts at the simulator's default; false after
// saying what is wrong with it.
struct SimServeOptions;
bool cli_take_log_limit(std::vector<std::string> &args, SimServeOptions *options);

// The web view's options: "--web PORT" (0, the default, takes a free port) or "--no-web".
struct WebOption {
    bool wanted = true;
    bool port_given = false;
    int port = 0;
};
// Takes the web view's options out of the arguments; false on a bad one.
bool cli_take_web(std::vector<std::string> &args, WebOption *web);
// Starts the web view when wanted. A failure stops the command only when a port was asked
// for; otherwise the handset runs without it and says why.
bool cli_start_web(const WebOption &opt, const std::string &root, SimWeb **web);
// The address goes on a line of its own, for a terminal that makes it a link and for scripts.
void cli_print_web_address(const SimWeb *web);

// SIGINT, SIGTERM and SIGHUP stop `serve` and `run`. They are blocked before the first thread
// starts, so every thread inherits the block and only the main thread takes them, with
// sigwait: a handler that sets a flag for a main thread in pause() loses a signal that lands
// between the flag's test and the pause, and leaves the command running until it is killed.
void cli_block_stop_signals();
// Waits for a stop signal, at most `timeout_ms` (-1: for ever). True when one came.
bool cli_wait_for_stop(int timeout_ms);
// In a child about to exec a program: the signal mask the command started with.
void cli_restore_signal_mask();
