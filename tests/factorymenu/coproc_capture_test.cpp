// The co-processor log capture in a fresh root: disabled co-processor, missing device, a
// directory that cannot be made, rotation after 5,242,880 bytes into a file named by the
// time of the switch, and the year in the file name. The stream is a FIFO the test writes,
// as the simulated co-processor does.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <dirent.h>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "factorymenu/core/cp2_log.h"
#include "platform/properties.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/support/temp_root.h"

namespace {

const char kLogDir[] = "/data/slog/factorytestlog";

std::atomic<time_t> s_now{0};
time_t test_clock(time_t *out) {
    time_t t = s_now.load();
    if (out) *out = t;
    return t;
}

time_t local_time(int year, int mon, int day, int hour, int min, int sec) {
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

std::vector<std::string> log_files(const TempRoot &root) {
    std::vector<std::string> names;
    if (DIR *d = opendir(root.host(kLogDir).c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A capture running on its own thread for the life of the object.
struct CaptureRun {
    std::thread thread{test_get_cp2_log};
    ~CaptureRun() {
        cp2_log_request_stop(true);
        thread.join();
    }
};

class CoprocCaptureTest : public ::testing::Test {
  protected:
    TempRoot root;
    void SetUp() override {
        s_now = local_time(2024, 3, 4, 5, 6, 7);
        cp2_log_set_clock(test_clock);
        cp2_log_request_stop(false);
        // Start from a handset whose co-processor settings the test chooses.
        property_set("ro.modem.wcn.enable", "");
        property_set("ro.modem.wcn.diag", "");
    }
    void TearDown() override { cp2_log_set_clock(nullptr); }

    // An enabled co-processor whose stream is a FIFO this test writes; the writing end.
    int open_stream() {
        const std::string fifo = root.host("/dev/test_wcn_diag");
        unlink(fifo.c_str());
        if (mkfifo(fifo.c_str(), 0666) != 0) return -1;
        property_set("ro.modem.wcn.enable", "1");
        property_set("ro.modem.wcn.diag", "/dev/test_wcn_diag");
        return open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }

    // Writes everything, waiting while the capture drains the FIFO; false when it stops
    // draining (the capture ended), so a fault fails the test instead of hanging it.
    static bool feed(int fd, const char *data, size_t len) {
        while (len > 0) {
            struct pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, 3000) != 1) return false;
            ssize_t n = write(fd, data, len);
            if (n < 0 && errno != EAGAIN) return false;
            if (n > 0) {
                data += n;
                len -= (size_t)n;
            }
        }
        return true;
    }
};

TEST_F(CoprocCaptureTest, DisabledCoprocessorLeavesOneEmptyFileAndReadsNothing) {
    test_get_cp2_log();  // returns: nothing to capture
    EXPECT_EQ(log_files(root), std::vector<std::string>{"mmi_cp2-2024-03-04-05-06-07.log"});
    EXPECT_EQ(root.read(std::string(kLogDir) + "/mmi_cp2-2024-03-04-05-06-07.log"), "");
    std::string log = root.log();
    EXPECT_NE(log.find("the log file name is : "
                       "/data/slog/factorytestlog/mmi_cp2-2024-03-04-05-06-07.log"),
              std::string::npos);
    EXPECT_NE(log.find("Init cp2 state is 'disable'."), std::string::npos);
    EXPECT_EQ(log.find("Unable to open log device"), std::string::npos);
    EXPECT_EQ(log.find("test cp2 log state is on"), std::string::npos);
}

TEST_F(CoprocCaptureTest, MissingDeviceEndsAfterOneAttempt) {
    struct Case {
        const char *diag;  // "" leaves the property unset
        const char *shown;
    };
    for (const Case &c : {Case{"", "not_find"}, Case{"/dev/no_such_diag", "/dev/no_such_diag"}}) {
        SCOPED_TRACE(c.shown);
        property_set("ro.modem.wcn.enable", "1");
        property_set("ro.modem.wcn.diag", c.diag);
        auto start = std::chrono::steady_clock::now();
        test_get_cp2_log();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
        std::string log = root.log();
        EXPECT_NE(log.find("Init cp2 state is 'enable'."), std::string::npos);
        EXPECT_EQ(count_of(log, std::string("Unable to open log device '") + c.shown + "'."), 1);
    }
    EXPECT_EQ(root.read(std::string(kLogDir) + "/mmi_cp2-2024-03-04-05-06-07.log"), "");
}

TEST_F(CoprocCaptureTest, DirectoryThatCannotBeMadeLeavesThePathEmpty) {
    remove_tree(root.host("/data/slog"));
    root.write("/data/slog", "a file where the folder should be");
    char path[CP2_LOG_PATH_MAX] = "stale";
    EXPECT_EQ(cp2_log_make_path(path, sizeof path), 0);
    EXPECT_STREQ(path, "");
    test_get_cp2_log();
    std::string log = root.log();
    EXPECT_NE(log.find("mkdir /data/slog/factorytestlog failed"), std::string::npos);
    EXPECT_NE(log.find("test_get_cp2_log:open  failed"), std::string::npos);
}

TEST_F(CoprocCaptureTest, YearIsWrittenInFull) {
    s_now = local_time(2015, 12, 31, 23, 59, 58);
    char path[CP2_LOG_PATH_MAX];
    ASSERT_EQ(cp2_log_make_path(path, sizeof path), 0);
    EXPECT_STREQ(path, "/data/slog/factorytestlog/mmi_cp2-2015-12-31-23-59-58.log");
    struct stat st;
    ASSERT_EQ(stat(root.host(kLogDir).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(CoprocCaptureTest, RotatesIntoANewFileAfterTheLimit) {
    int wfd = open_stream();
    ASSERT_GE(wfd, 0);

    auto capture = std::make_unique<CaptureRun>();
    const std::string first = std::string(kLogDir) + "/mmi_cp2-2024-03-04-05-06-07.log";
    const std::string second = std::string(kLogDir) + "/mmi_cp2-2024-03-04-05-16-07.log";
    ASSERT_TRUE(
        root.wait_for_log("the log file name is : /data/slog/factorytestlog/"
                          "mmi_cp2-2024-03-04-05-06-07.log"));
    s_now = s_now + 600;  // the switch happens ten minutes into the run

    // Exactly the limit, in uneven pieces so reads and blocks do not line up.
    std::string chunk(7001, 'a');
    size_t sent = 0;
    while (sent < CP2_LOG_ROTATE_BYTES) {
        size_t n = std::min(chunk.size(), (size_t)CP2_LOG_ROTATE_BYTES - sent);
        chunk[0] = (char)('a' + (sent / chunk.size()) % 26);
        ASSERT_TRUE(feed(wfd, chunk.data(), n));
        sent += n;
    }
    EXPECT_TRUE(wait_until([&] { return access(root.host(second).c_str(), F_OK) == 0; }));
    ASSERT_TRUE(feed(wfd, "NEXT", 4));
    EXPECT_TRUE(wait_until([&] { return root.read(second) == "NEXT"; })) << root.read(second);

    capture.reset();
    close(wfd);
    EXPECT_EQ(root.read(first).size(), (size_t)CP2_LOG_ROTATE_BYTES);
    EXPECT_EQ(log_files(root).size(), 2u);
}

TEST_F(CoprocCaptureTest, SwitchWithinTheSameSecondAppendsToTheSameFile) {
    int wfd = open_stream();
    ASSERT_GE(wfd, 0);
    auto capture = std::make_unique<CaptureRun>();
    std::string block(32768, 'z');
    for (size_t sent = 0; sent < CP2_LOG_ROTATE_BYTES; sent += block.size())
        ASSERT_TRUE(feed(wfd, block.data(), block.size()));
    ASSERT_TRUE(feed(wfd, "TAIL", 4));
    const std::string file = std::string(kLogDir) + "/mmi_cp2-2024-03-04-05-06-07.log";
    EXPECT_TRUE(
        wait_until([&] { return root.read(file).size() == (size_t)CP2_LOG_ROTATE_BYTES + 4; }));
    capture.reset();
    close(wfd);
    EXPECT_EQ(log_files(root).size(), 1u);
    EXPECT_EQ(count_of(root.log(), "the log file name is : "), 2);
}

}  // namespace
