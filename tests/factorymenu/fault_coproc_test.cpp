// The co-processor log capture on a full file system: the blocks that cannot be written are
// lost, but the capture must log that, keep reading (a stream left unread would stall the
// co-processor), and still stop when asked. The full file system is a file-size limit
// (RLIMIT_FSIZE) in a child process that runs the capture; the test feeds the stream until the
// capture reports a lost block, then asks it to stop.
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "factorymenu/core/cp2_log.h"
#include "platform/properties.h"
#include "tests/support/temp_root.h"

namespace {

constexpr rlim_t kFileLimit = 4096;

TEST(FaultCoprocTest, AFullFileSystemLosesBlocksButNotTheCapture) {
    TempRoot root;
    cp2_log_request_stop(false);  // an earlier case may have asked its capture to stop
    cp2_log_set_clock(nullptr);
    const std::string fifo = root.host("/dev/test_wcn_diag");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    property_set("ro.modem.wcn.enable", "1");
    property_set("ro.modem.wcn.diag", "/dev/test_wcn_diag");
    int feed = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(feed, 0);

    // The child's log comes back on one pipe; the other tells it to stop (a byte, or the end
    // of the pipe when the test is gone).
    int log_fds[2], stop_fds[2];
    ASSERT_EQ(pipe(log_fds), 0);
    ASSERT_EQ(pipe(stop_fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(log_fds[0]);
        close(stop_fds[1]);
        dup2(log_fds[1], 2);
        setenv("HANDSET_LOG_STDERR", "1", 1);
        signal(SIGXFSZ, SIG_IGN);  // writes past the limit fail with EFBIG
        struct rlimit lim = {kFileLimit, kFileLimit};
        setrlimit(RLIMIT_FSIZE, &lim);
        std::thread capture(test_get_cp2_log);
        char byte;
        (void)!read(stop_fds[0], &byte, 1);
        cp2_log_request_stop(true);
        capture.join();
        _exit(0);
    }
    close(log_fds[1]);
    close(stop_fds[0]);

    // Blocks of 1 KiB, up to 64 KiB (far past the limit), while the capture runs, until it
    // has logged a block it could not write.
    fcntl(log_fds[0], F_SETFL, O_NONBLOCK);
    std::string block(1024, 'c'), log;
    size_t fed = 0;
    auto take_log = [&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(log_fds[0], buf, sizeof buf)) > 0) log.append(buf, (size_t)n);
    };
    wait_until([&] {
        if (fed < 65536) {
            ssize_t n = write(feed, block.data(), block.size());
            if (n > 0) fed += (size_t)n;
        }
        take_log();
        return log.find("test_get_cp2_log:write ") != std::string::npos;
    });
    (void)!write(stop_fds[1], "", 1);
    close(stop_fds[1]);
    fcntl(log_fds[0], F_SETFL, 0);
    take_log();  // to its end: the child has ended
    close(log_fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(feed);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the capture ended by itself on request; status " << status << "\n"
        << log;
    EXPECT_GT(fed, (size_t)kFileLimit);
    EXPECT_NE(log.find("test_get_cp2_log:write "), std::string::npos) << "a lost block is logged:\n"
                                                                      << log;
}

}  // namespace
