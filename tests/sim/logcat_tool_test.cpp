// The stand-in logcat follows the root's log for as long as the program that started it runs,
// and ends when that program has gone, also where it runs in a PID namespace of its own (a
// test's sandbox) and the machine's /proc numbers processes otherwise than getppid() does.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>

#include "platform/emulation/record_line.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

std::string read_proc(const std::string &file) {
    std::string text;
    if (FILE *f = fopen(file.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        fclose(f);
    }
    return text;
}

// The state letter and the parent of a process as /proc shows it; 0 when it is gone.
char process_state(pid_t pid, pid_t *parent = nullptr) {
    std::string stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    char state = 0;
    int ppid = 0;
    if (close == std::string::npos ||
        sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2)
        return 0;
    if (parent) *parent = (pid_t)ppid;
    return state;
}

// The logcat of `root`: the process whose environment names the root and whose command line
// runs logcat (not the flock or the shells that start it). 0 when there is none.
pid_t find_logcat(const TempRoot &root) {
    const std::string mark = "HANDSET_ROOT=" + root.path();
    pid_t found = 0;
    DIR *d = opendir("/proc");
    if (!d) return 0;
    while (struct dirent *e = readdir(d)) {
        pid_t pid = (pid_t)atoi(e->d_name);
        if (pid <= 0) continue;
        std::string env = read_proc("/proc/" + std::string(e->d_name) + "/environ");
        std::string cmd = read_proc("/proc/" + std::string(e->d_name) + "/cmdline");
        const std::string nul(1, '\0');
        if ((nul + env + nul).find(nul + mark + nul) == std::string::npos ||
            cmd.find("logcat") == std::string::npos || cmd.find("flock") != std::string::npos)
            continue;
        found = pid;
    }
    closedir(d);
    return found;
}

TEST(SimLogcat, FollowsTheLogWhileItsProgramRunsAndEndsAfterIt) {
    TempRoot root;
    const std::string capture = root.host("/data/cap.log");
    // flock stands for the program: it starts logcat as its child, as a program's `system`
    // does, and can be killed while the sandbox lives on.
    ChildProcess program({"/bin/sh", "-c",
                          "PATH=\"" + root.host("/system/bin") + ":$PATH\"; flock " +
                              root.host("/sim/logcat.lock") + " logcat -v time -f " + capture +
                              " & echo started; exec sleep 600"});
    ASSERT_TRUE(wait_until_output(program, "started")) << program.errors();

    ASSERT_EQ(sim_record_line(root.host("/sim/log/main.log"), "first line\n"), 0);
    EXPECT_TRUE(wait_until([&] {
        return root.read("/data/cap.log").find("first line") != std::string::npos;
    })) << root.read("/data/cap.log");
    ASSERT_EQ(sim_record_line(root.host("/sim/log/main.log"), "a later line\n"), 0);
    EXPECT_TRUE(wait_until([&] {
        return root.read("/data/cap.log").find("a later line") != std::string::npos;
    })) << "it follows the log";

    pid_t logcat = find_logcat(root), owner = 0;
    ASSERT_GT(logcat, 0);
    ASSERT_NE(process_state(logcat, &owner), 0);
    ASSERT_EQ(read_proc("/proc/" + std::to_string(owner) + "/comm"), "flock\n");
    ASSERT_EQ(kill(owner, SIGKILL), 0);  // the program goes away without a word
    EXPECT_TRUE(wait_until([&] {
        char state = process_state(logcat);
        return state == 0 || state == 'Z' || state == 'X';
    })) << "logcat follows on after its program has gone";
    program.stop();
}

}  // namespace
