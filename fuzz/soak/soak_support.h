// What the soaks share: a served simulated handset in a fresh root, a program of this build
// started in it, and samples of that program's open descriptors and resident memory.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct SimServer;

// True once SIGINT or SIGTERM arrived (from the moment a SoakRoot exists): the soak's loop
// ends, so that the program under test is stopped and the root removed as after a full run.
bool soak_interrupted();

// A served root made from a scenario; removed when the object goes (unless KEEP_SOAK_ROOT).
class SoakRoot {
  public:
    explicit SoakRoot(const char *scenario = "default");
    ~SoakRoot();
    SoakRoot(const SoakRoot &) = delete;
    SoakRoot &operator=(const SoakRoot &) = delete;
    bool ok() const { return server_ != nullptr; }
    const std::string &path() const { return path_; }
    std::string host(const std::string &handset_path) const { return path_ + handset_path; }
    std::string read(const std::string &handset_path) const;
    std::string log() const { return read("/sim/log/main.log"); }

  private:
    std::string path_;
    SimServer *server_ = nullptr;
};

// A program started with HANDSET_ROOT naming the root; its output goes to `log_file`. Ended
// (SIGTERM, then SIGKILL) when the object goes.
class SoakProgram {
  public:
    SoakProgram(const std::string &binary, const SoakRoot &root, const std::string &log_file);
    ~SoakProgram();
    pid_t pid() const { return pid_; }
    // Still running; false after it exited or died (then `status()` says how).
    bool running();
    int status() const { return status_; }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
};

struct ProcessSample {
    int descriptors = -1;  // entries of /proc/PID/fd
    long rss_kb = -1;      // VmRSS
};
ProcessSample sample_process(pid_t pid);
// "N -> M" with the change.
std::string describe_change(long before, long after, const char *unit);
