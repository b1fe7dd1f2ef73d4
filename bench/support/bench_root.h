// Throw-away handset roots for the benchmarks, and the small helpers every benchmark program
// shares (fresh memory, child processes started the quick way).
//
// A root is made in TMPDIR (or /tmp), so what a benchmark measures lives on the same file
// system as its anchor, and is removed when the object goes.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

class BenchRoot {
  public:
    // A root holding only a console and a framebuffer of two frames of width x height pixels
    // at `bpp` bits per pixel: all that fb_init needs.
    static BenchRoot *framebuffer(int width, int height, int bpp);
    // A root built by the simulator from one of its scenarios ("default": a 480 x 854 handset).
    static BenchRoot *scenario(const std::string &name);
    ~BenchRoot();
    BenchRoot(const BenchRoot &) = delete;
    BenchRoot &operator=(const BenchRoot &) = delete;

    const std::string &path() const { return path_; }
    std::string host(const std::string &handset_path) const { return path_ + handset_path; }
    // Makes this the root of the programs' platform layer (HANDSET_ROOT).
    void enter() const;
    void write(const std::string &handset_path, const std::string &text) const;

  private:
    BenchRoot();
    std::string path_;
};

// Anonymous memory the process has never touched, and its release.
void *fresh_memory(size_t bytes);
void release_memory(void *p, size_t bytes);

// Starts a program with extra environment entries ("NAME=value", in place of this process's
// entry of the name); its standard output and error go to `log_file` (appended). It leads a
// process group of its own. The pid, or -1.
pid_t spawn_program(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                    const std::string &log_file);
// Ends a child this process started, with everything it started, and reaps it.
void end_program(pid_t pid);
// Waits for a child this process started to exit; its wait status.
int wait_program(pid_t pid);
// Keeps this process, and what it starts from now on, to the processor it runs on now: a round
// trip between processes is then their own work and their switches, not how long an idle
// processor of a shared machine takes to wake up (which swings from a few to hundreds of
// microseconds).
void stay_on_this_processor();
