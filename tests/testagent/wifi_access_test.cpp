// Wi-Fi access against the simulated supplicant: opening, the background scan and the parsing
// of its results, and closing while a scan runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

#include "testagent/devices/wifi.h"
#include "tests/testagent/radio_test_util.h"

namespace {

// The keys are those the simulated supplicant's scenario uses for an access point; only address,
// level and name vary, since the tests check nothing else.
nlohmann::json ap(const std::string &bssid, int signal, const std::string &ssid) {
    return {{"bssid", bssid},
            {"frequency", 2412},
            {"signal", signal},
            {"flags", "[ESS]"},
            {"ssid", ssid}};
}

// Each test runs the real Wi-Fi functions against files and a supplicant simulated under its own
// root. set_radio changes the simulation, which has to happen before the open or scan it should
// affect. Results are judged through the status bits, the access point count and the log, because
// the scan and event loop run on threads of their own.
class WifiAccessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The second value limits the wait for a scan's completion event. At 2000 it is far above
        // the 20 ms scan set below, so a normal scan ends by its event and not by the timeout.
        wifiSetTimings({1, 2000, 5, 5});
        set_radio(root, "wifi", {{"scan_ms", 20}});
    }
    // Runs before root is destroyed, so no scan thread outlives the files it uses, even when an
    // assertion ended the test early.
    void TearDown() override { wifiClose(); }

    // Opens, scans and waits for the scan thread to end; the access point count.
    int scan() {
        // -100 keeps a failed open apart from the -1 that wifiGetAPs gives when there are no
        // results.
        if (wifiOpen() != 0) return -100;
        EXPECT_EQ(wifiAsyncScanAP(), 0);
        // Waits for the scanning bit to clear, not for the results bit to appear: a failed or
        // empty scan never sets the latter.
        EXPECT_TRUE(wait_until([] { return !(wifiGetStatus() & WIFI_STATUS_SCANNING); }));
        return wifiGetAPs(aps, WIFI_AP_MAX);
    }
    TempRoot root;
    WifiAp aps[WIFI_AP_MAX];
};

TEST_F(WifiAccessTest, OpenBringsUpDriverAndSupplicantAndCloseTakesThemDown) {
    ASSERT_EQ(wifiOpen(), 0);
    EXPECT_EQ(wifiGetStatus(), WIFI_STATUS_OPEN);
    EXPECT_EQ(wifiGetAPs(aps, 10), -1) << "no scan has finished yet";
    EXPECT_NE(root.read("/sim/modules/quorvinwl"), "");
    EXPECT_NE(root.read("/sys/class/net/wlan0/address"), "");
    // The event loop logs from its own thread, so its line may come after wifiOpen has returned.
    EXPECT_TRUE(root.wait_for_log("---- wifiEventLoop enter ----"));

    EXPECT_EQ(wifiClose(), 0);
    EXPECT_EQ(wifiGetStatus(), 0);
    EXPECT_EQ(root.read("/sim/modules/quorvinwl"), "");
    EXPECT_TRUE(root.wait_for_log("---- wifiEventLoop exit ----"));
    EXPECT_TRUE(wait_until([&] { return root.read("/data/misc/wifi/sockets/wlan0").empty(); }));
    EXPECT_NE(root.log().find("Control interface command 'TERMINATE'"), std::string::npos);
}

TEST_F(WifiAccessTest, ScanFindsTheAccessPointsWithAddressesNamesAndLevels) {
    ASSERT_EQ(scan(), 3);
    EXPECT_EQ(wifiGetStatus(), WIFI_STATUS_OPEN | WIFI_STATUS_RESULTS);
    // 00:11:22:33:44:55 is stored last octet first.
    const uint8_t want[6] = {0x55, 0x44, 0x33, 0x22, 0x11, 0x00};
    EXPECT_EQ(memcmp(aps[0].addr, want, 6), 0);
    EXPECT_STREQ(aps[0].mac, "00:11:22:33:44:55");
    EXPECT_STREQ(aps[0].name, "Factory-Line-A");
    EXPECT_EQ(aps[0].sig, -61);
    // The space must survive: a name is not cut at the first blank of its result line.
    EXPECT_STREQ(aps[1].name, "QA Lab");
    EXPECT_EQ(aps[2].sig, -78);
    // The second argument caps the count: three are held, one is returned.
    EXPECT_EQ(wifiGetAPs(aps, 1), 1);

    std::string log = root.log();
    EXPECT_NE(log.find("mac = 00:11:22:33:44:55, name = Factory-Line-A, sig = -61"),
              std::string::npos);
    EXPECT_NE(log.find("Control interface command 'DRIVER SCAN-ACTIVE'"), std::string::npos);
    EXPECT_NE(log.find("wifiSyncScanAP(): wait done."), std::string::npos);
    EXPECT_NE(log.find("---- wifiScanThread exit: num = 3 ----"), std::string::npos);
}

TEST_F(WifiAccessTest, LongNamesAreCutAndOnlyTwentyAccessPointsAreKept) {
    nlohmann::json list = nlohmann::json::array();
    list.push_back(ap("0a:0b:0c:0d:0e:0f", -40, "A network name of thirty-one ch"));
    // Indices 1 to 24 plus the long name make 25 entries, five more than are kept.
    for (int i = 1; i < 25; i++) {
        char bssid[18];
        snprintf(bssid, sizeof bssid, "02:00:00:00:00:%02x", i);
        list.push_back(ap(bssid, -50 - i, "net" + std::to_string(i)));
    }
    set_radio(root, "wifi", {{"access_points", list}});
    ASSERT_EQ(scan(), WIFI_AP_MAX);
    EXPECT_STREQ(aps[0].name, "A network name of thirt");  // 23 characters
    EXPECT_EQ(aps[0].sig, -40);
    EXPECT_STREQ(aps[19].name, "net19");
    // The last octet is printed in hex, 19 as 13, and stored first, so addr[0] is 19 again.
    EXPECT_EQ(aps[19].addr[0], 19);
    EXPECT_EQ(wifiGetAPs(aps, 10), 10);
}

TEST_F(WifiAccessTest, ResultsWithOnlyTheHeaderAreScannedThreeTimesAndEndWithoutResults) {
    // Far more empty scans than the attempts made, so no retry can succeed.
    set_radio(root, "wifi", {{"empty_scans", 1000}});
    EXPECT_EQ(scan(), -1);
    EXPECT_EQ(wifiGetStatus(), WIFI_STATUS_OPEN);
    std::string log = root.log();
    // Three scans have two retries between them. The thread then ends with 0, yet the caller gets
    // -1 because the results bit stays clear.
    EXPECT_EQ(count_of(log, "---- wifi retry scan ----"), 2);
    EXPECT_EQ(count_of(log, "Control interface command 'SCAN'"), 3);
    EXPECT_NE(log.find("---- wifiScanThread exit: num = 0 ----"), std::string::npos);
}

TEST_F(WifiAccessTest, RefusedScanEndsWithTheFailureAndNoResults) {
    set_radio(root, "wifi", {{"scan_fails", true}});
    EXPECT_EQ(scan(), -1);
    std::string log = root.log();
    EXPECT_NE(log.find("wifiSyncScanAP(): scan fail: FAIL"), std::string::npos);
    EXPECT_EQ(count_of(log, "Control interface command 'SCAN'"), 1) << "a failure is not retried";
    // The thread's own code, -2, shows only in the log; wifiGetAPs reports plain -1.
    EXPECT_NE(log.find("---- wifiScanThread exit: num = -2 ----"), std::string::npos);
}

TEST_F(WifiAccessTest, LostCompletionEventCostsTheWaitAndResultsAreFetchedAnyway) {
    // Replaces the 2000 from SetUp, so the wait for an event that never comes ends soon.
    wifiSetTimings({1, 100, 5, 5});
    set_radio(root, "wifi", {{"lose_scan_event", true}});
    EXPECT_EQ(scan(), 3);
    EXPECT_NE(root.log().find("wait timeout or error: "), std::string::npos);
}

TEST_F(WifiAccessTest, SecondAsyncScanWhileScanningStartsNoSecondThread) {
    // Long enough for the second request to arrive while the first scan still runs. That request
    // also returns 0, so only the log shows that it started nothing.
    set_radio(root, "wifi", {{"scan_ms", 300}});
    ASSERT_EQ(wifiOpen(), 0);
    EXPECT_EQ(wifiAsyncScanAP(), 0);
    EXPECT_EQ(wifiAsyncScanAP(), 0);
    EXPECT_TRUE(wait_until([] { return wifiGetStatus() & WIFI_STATUS_RESULTS; }));
    std::string log = root.log();
    EXPECT_EQ(count_of(log, "---- wifiScanThread enter ----"), 1);
    EXPECT_NE(log.find("already scannning..."), std::string::npos);
}

TEST_F(WifiAccessTest, CloseWhileScanningClearsEverythingForGood) {
    set_radio(root, "wifi", {{"scan_ms", 400}});
    ASSERT_EQ(wifiOpen(), 0);
    ASSERT_EQ(wifiAsyncScanAP(), 0);
    // Makes sure the scan is under way; otherwise the close could come before the thread has sent
    // its command.
    ASSERT_TRUE(root.wait_for_log("Control interface command 'SCAN'"));
    EXPECT_EQ(wifiClose(), 0);
    // The scan thread has ended with the close: nothing brings its results back.
    EXPECT_NE(root.log().find("---- wifiScanThread exit"), std::string::npos);
    EXPECT_EQ(wifiGetStatus(), 0);
    EXPECT_EQ(wifiGetAPs(aps, 10), -1);
    EXPECT_EQ(wifiAsyncScanAP(), -1);
    EXPECT_NE(root.log().find("wifiAsyncScanAP(): wifi not opened"), std::string::npos);
}

TEST_F(WifiAccessTest, DriverThatDoesNotLoadFailsTheOpen) {
    // An empty module file makes the load fail. The open then returns -1, while a supplicant
    // failure returns -2.
    root.write("/system/lib/modules/quorvinwl.ko", "");
    EXPECT_EQ(wifiOpen(), -1);
    EXPECT_NE(root.log().find("wifiOpen(): wifi_load_driver fail!"), std::string::npos);
    EXPECT_EQ(wifiGetStatus(), 0);
}

TEST_F(WifiAccessTest, SupplicantThatDoesNotStartFailsTheOpenAndUnloadsTheDriver) {
    set_radio(root, "wifi", {{"start_fails", true}});
    EXPECT_EQ(wifiOpen(), -2);
    EXPECT_EQ(root.read("/sim/modules/quorvinwl"), "") << "the driver was unloaded again";
    EXPECT_NE(root.log().find("wifiOpen(): wifi_start_supplicant fail!"), std::string::npos);
    EXPECT_EQ(wifiGetStatus(), 0);
}

TEST_F(WifiAccessTest, OpenWhileTheDriverIsLoadedClosesFirst) {
    ASSERT_EQ(wifiOpen(), 0);
    ASSERT_EQ(wifiOpen(), 0);
    // The first open finds no driver and closes nothing, so the single close belongs to the
    // second.
    EXPECT_EQ(count_of(root.log(), "[ wifiClose ++ ]"), 1);
    EXPECT_EQ(wifiGetStatus(), WIFI_STATUS_OPEN);
    EXPECT_EQ(wifiAsyncScanAP(), 0);
    EXPECT_TRUE(wait_until([] { return wifiGetStatus() & WIFI_STATUS_RESULTS; }));
    EXPECT_EQ(wifiGetAPs(aps, WIFI_AP_MAX), 3) << "the reopened Wi-Fi scans";
}

TEST_F(WifiAccessTest, OpenAfterTheDriverWentAwayEndsTheOldSessionFirst) {
    ASSERT_EQ(wifiOpen(), 0);
    // The driver now looks unloaded while the session is still open, so the open inside scan()
    // cannot rely on the driver check alone to notice the old session.
    ASSERT_EQ(unlink(root.host("/sim/modules/quorvinwl").c_str()), 0);  // removed behind our back
    EXPECT_EQ(scan(), 3);
    EXPECT_EQ(count_of(root.log(), "[ wifiClose ++ ]"), 1);
}

TEST_F(WifiAccessTest, CommandsWithoutASupplicantFailAfterThreeAttempts) {
    char reply[64];
    EXPECT_EQ(wifiCommand("PING", reply, sizeof reply), -1);
    std::string log = root.log();
    // Attempts count from 0, so (2) is the third and last. This line shows the command with its
    // interface prefix, the final one as the caller gave it.
    EXPECT_NE(log.find("'IFNAME=wlan0 PING'(2): error"), std::string::npos);
    EXPECT_NE(log.find("wifiCommand(): 'PING' retry 3, always fail!"), std::string::npos);
}

}  // namespace
