// GPS access against the simulated receiver: opening without waiting for initialisation,
// queued starts and stops, the satellite count, and closing while a slow init runs.
#include <gtest/gtest.h>

#include <string>

#include "testagent/devices/gps.h"
#include "tests/testagent/radio_test_util.h"

namespace {

class GpsAccessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gpsSetCloseWait(10, 100);
        set_radio(root, "gps", {{"report_ms", 20}, {"init_delay_ms", 5}, {"visible", {7}}});
    }
    void TearDown() override {
        // A close between the process thread's line and its call of init would leave the
        // receiver, which outlives the test, initialised for the next one: each init asked
        // for reaches the receiver first.
        EXPECT_TRUE(wait_until([&] {
            return receiver_count("init") >= count_of(root.log(), "gps interface do init.");
        }));
        gpsClose();
    }
    bool log_has(const char *text, int timeout_ms = 3000) {
        return root.wait_for_log(text, timeout_ms);
    }
    // How often the receiver was asked to `request` ("init", "start", "stop", ...).
    int receiver_count(const std::string &request) {
        std::string log = root.log(), tail = "): " + request + "\n";
        int n = 0;
        for (size_t at = log.find("D/gps_sim("); at != std::string::npos;
             at = log.find("D/gps_sim(", at + 1)) {
            size_t end = log.find('\n', at);
            if (end != std::string::npos &&
                log.compare(log.rfind(')', end), tail.size(), tail) == 0)
                n++;
        }
        return n;
    }
    bool receiver_got(const std::string &request) { return receiver_count(request) > 0; }
    TempRoot root;
};

TEST_F(GpsAccessTest, SatelliteCountIsZeroUntilTheFirstReport) {
    set_radio(root, "gps", {{"report_ms", 300}});
    ASSERT_EQ(gpsOpen(), 0);
    EXPECT_EQ(gpsStart(), 0);
    EXPECT_EQ(gpsGetSvNum(), 0);
    EXPECT_TRUE(wait_until([] { return gpsGetSvNum() == 7; }));
    EXPECT_TRUE(log_has("sv_status_callback(): GpsSvStatus: num_svs  = 7"));
    EXPECT_TRUE(log_has("GpsSvStatus lst[6]: prn       = 28"));
    EXPECT_TRUE(log_has("nmea_callback(): length = "));
    EXPECT_TRUE(log_has("location_callback(): loc: latitude  = 31.230400"));
    EXPECT_EQ(gpsStop(), 0);
    EXPECT_EQ(gpsGetSvNum(), 0);
}

TEST_F(GpsAccessTest, StartBeforeInitFinishedIsQueuedAndRunsAfterIt) {
    set_radio(root, "gps", {{"init_delay_ms", 200}});
    ASSERT_EQ(gpsOpen(), 0);
    EXPECT_EQ(gpsStart(), 0);
    EXPECT_NE(root.log().find("gpsStart(): gps initlizing..."), std::string::npos);
    EXPECT_TRUE(log_has("processThread(): gps interface do start."));
    EXPECT_TRUE(wait_until([] { return gpsGetSvNum() == 7; }));
}

TEST_F(GpsAccessTest, StopBeforeInitFinishedDropsTheQueuedStart) {
    set_radio(root, "gps", {{"init_delay_ms", 200}});
    ASSERT_EQ(gpsOpen(), 0);
    EXPECT_EQ(gpsStart(), 0);
    EXPECT_EQ(gpsStop(), 0);
    EXPECT_TRUE(log_has("processThread(): gps interface do stop."));
    EXPECT_EQ(root.log().find("gps interface do start."), std::string::npos);
    // The process thread logs before it asks the receiver.
    EXPECT_TRUE(wait_until([&] { return receiver_got("stop"); }));
    EXPECT_FALSE(receiver_got("start"));
    EXPECT_EQ(gpsGetSvNum(), 0);
}

TEST_F(GpsAccessTest, SecondOpenStartsNoSecondProcessThread) {
    ASSERT_EQ(gpsOpen(), 0);
    EXPECT_EQ(gpsOpen(), 0);
    EXPECT_TRUE(log_has("gpsOpen(): already init!"));
    EXPECT_TRUE(log_has("gps interface do init."));
    EXPECT_EQ(count_of(root.log(), "gps interface do init."), 1);
}

TEST_F(GpsAccessTest, CloseDuringASlowInitWaitsBrieflyThenCloses) {
    gpsSetCloseWait(5, 20);
    set_radio(root, "gps", {{"init_delay_ms", 1500}});
    ASSERT_EQ(gpsOpen(), 0);
    ASSERT_TRUE(log_has("gps interface do init."));
    EXPECT_EQ(gpsClose(), 0);
    std::string log = root.log();
    EXPECT_EQ(count_of(log, "gpsClose(): gps thread is running..."), 1);
    EXPECT_EQ(count_of(log, "gpsClose(): gps thread is running!"), 5);
    EXPECT_EQ(gpsStart(), 0) << "closed: queued, never run";

    // The next session works, whatever the old init does when it finally returns.
    set_radio(root, "gps", {{"init_delay_ms", 5}});
    ASSERT_EQ(gpsOpen(), 0);
    EXPECT_EQ(gpsStart(), 0);
    EXPECT_TRUE(wait_until([] { return gpsGetSvNum() == 7; }));
}

TEST_F(GpsAccessTest, FailingInitLeavesTheReceiverStopped) {
    set_radio(root, "gps", {{"init_status", -1}});
    ASSERT_EQ(gpsOpen(), 0);
    EXPECT_TRUE(log_has("processThread(): gps interface init error: "));
    EXPECT_EQ(gpsStart(), 0);
    EXPECT_NE(root.log().find("gpsStart(): gps initlizing..."), std::string::npos);
    EXPECT_TRUE(receiver_got("init failed: -1"));
    EXPECT_FALSE(receiver_got("start"));
}

TEST_F(GpsAccessTest, MissingReceiverFailsTheOpen) {
    set_radio(root, "gps", {{"present", false}});
    EXPECT_EQ(gpsOpen(), -2);
    EXPECT_NE(root.log().find("gpsOpen(): error: -19"), std::string::npos);
    EXPECT_EQ(gpsOpen(), -2) << "nothing was kept open";
}

}  // namespace
