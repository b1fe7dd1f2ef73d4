/*
 * Checks what the log calls leave in /sim/log/main.log of a temporary root. One test covers the
 * line format and how newlines and empty messages are split; the other has threads and forked
 * processes share the file. Both finish writing before they read it back and match it line by
 * line.
 */
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/log.h"
#include "tests/support/temp_root.h"

namespace {

// The final newline adds no extra entry, but a blank line inside the text does, so a stray one
// changes the counts below.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

const std::regex kLine(R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d [VDIWEF]/[A-Za-z]+\( *\d+\): .*)");

}  // namespace

TEST(Log, LogcatTimeFormatAndLineRules) {
    TempRoot root{TempRoot::bare()};
    android_log_print(ANDROID_LOG_DEBUG, "FACTORY", "fb_h=%d, rows=%d\n\n", 854, 24);
    android_log_write(ANDROID_LOG_ERROR, "AutoTst", "first\nsecond\n");
    android_log_write(ANDROID_LOG_INFO, "AutoTst", "");
    auto lines = lines_of(root.read("/sim/log/main.log"));
    // Trailing newlines collapse, inner ones split and an empty message still gets a line: 1 + 2 +
    // 1 = 4.
    ASSERT_EQ(lines.size(), 4u);
    for (const auto &l : lines) EXPECT_TRUE(std::regex_match(l, kLine)) << l;
    char pid[16];
    snprintf(pid, sizeof pid, "(%5d): ", (int)getpid());
    EXPECT_NE(lines[0].find(std::string(" D/FACTORY") + pid + "fb_h=854, rows=24"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("E/AutoTst"), std::string::npos);
    EXPECT_EQ(lines[1].substr(lines[1].size() - 5), "first");
    EXPECT_EQ(lines[2].substr(lines[2].size() - 6), "second");
    EXPECT_EQ(lines[3].substr(lines[3].size() - 2), ": ");
}

TEST(Log, ConcurrentWritersNeverMixWithinALine) {
    TempRoot root{TempRoot::bare()};
    const int kThreads = 4, kProcs = 2, kLines = 200;
    std::string payload(300, 'x');
    auto writer = [&](int id) {
        for (int i = 0; i < kLines; i++)
            android_log_print(ANDROID_LOG_INFO, "T", "%d %s end", id, payload.c_str());
    };
    std::vector<pid_t> pids;
    // Fork before starting the threads: a child copies only the calling thread, and a lock held by
    // another would stay locked in it.
    for (int p = 0; p < kProcs; p++) {
        pid_t pid = fork();
        if (pid == 0) {
            writer(100 + p);
            // Leaves without running destructors or the rest of the test, which belong to the
            // parent.
            _exit(0);
        }
        pids.push_back(pid);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) threads.emplace_back(writer, t);
    for (auto &t : threads) t.join();
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);

    auto lines = lines_of(root.read("/sim/log/main.log"));
    // (4 threads + 2 processes) * 200 lines = 1200, so a lost or split line shows here.
    EXPECT_EQ(lines.size(), (size_t)(kThreads + kProcs) * kLines);
    const std::regex whole(R"(.* I/T\( *\d+\): \d+ x{300} end)");
    for (const auto &l : lines) ASSERT_TRUE(std::regex_match(l, whole)) << l;
}
