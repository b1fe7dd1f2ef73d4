// A program run by a test: started with arguments and extra environment, its standard output
// and error collected into files, stopped (SIGTERM, then SIGKILL) when the object goes.
//
// Programs under test run inside a user and PID namespace of their own where the machine
// allows it, so that no mistake of a host build can reach the machine that runs the tests.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Where a program runs: on its own; in a namespace under a small init that hands SIGTERM on
// (the usual sandbox); or as the namespace's first process itself, as a container or a
// handset's init starts it, where the kernel drops every signal the program has no handler
// for.
enum class Sandbox { NONE, UNDER_INIT, AS_INIT };

class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
                 bool sandbox = true);
    // Falls back to running on its own where the machine has no namespaces.
    ChildProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                 Sandbox where);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool running();
    // Waits for the exit; returns the exit code (128+signal when killed), -1 on time-out.
    int wait(int timeout_ms = 10000);
    // SIGTERM, then SIGKILL after grace_ms; returns as wait().
    int stop(int grace_ms = 2000);
    // Sends `sig` to the program itself, not to a sandbox's init; false when it is not there.
    bool send_signal(int sig);
    std::string output() const;  // standard output so far
    std::string errors() const;  // standard error so far
    pid_t pid() const { return pid_; }

  private:
    pid_t program() const;

    pid_t pid_ = -1;
    int status_ = -1;
    Sandbox where_ = Sandbox::NONE;
    std::string out_file_, err_file_;
};

// Waits until the program's standard output holds `text`; false after timeout_ms.
bool wait_until_output(ChildProcess &child, const std::string &text, int timeout_ms = 5000);

// Whether `unshare --user --map-root-user --pid --fork` works on this machine.
bool sandbox_available();

// A shell command line run to its end, as a user types it: its exit status (-1 when it did
// not exit) and its standard output and error together.
struct ShellRun {
    int status;
    std::string output;
};
ShellRun run_shell(const std::string &command);
