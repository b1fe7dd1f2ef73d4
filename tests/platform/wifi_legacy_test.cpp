// The legacy Wi-Fi control calls against the simulated supplicant of a root: the driver, the
// supplicant service, the control interface's texts and events, and the command-line client
// the menu's Wi-Fi test runs through the shell.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>

#include "platform/properties.h"
#include "platform/shell.h"
#include "platform/wifi_legacy.h"
#include "tests/support/temp_root.h"

namespace {

// Each test gets a fresh root of its own, as gtest builds a new fixture object per test and the
// root is a member of it.
class WifiLegacyTest : public ::testing::Test {
  protected:
    // Undoes up() in reverse order: connection, supplicant, driver. The results are ignored
    // because a test may have stopped some of these itself or never started them. The root still
    // exists at this point, since members are destroyed after TearDown.
    void TearDown() override {
        wifi_close_supplicant_connection();
        wifi_stop_supplicant(0);
        wifi_unload_driver();
    }
    // One command on the shared connection; the reply text, or "<error>".
    std::string command(const char *cmd) {
        char reply[4096];
        // The length goes in as the buffer's capacity and comes back as the size of the reply,
        // which is why the string is built from a length and not from a terminator.
        size_t len = sizeof reply;
        if (wifi_command(cmd, reply, &len) != 0) return "<error>";
        return std::string(reply, len);
    }
    std::string next_event() {
        char buf[128];
        // A negative or zero count becomes an empty string, so a failed wait cannot turn into a
        // huge size.
        int n = wifi_wait_for_event(buf, sizeof buf);
        return std::string(buf, n > 0 ? (size_t)n : 0);
    }
    // The order matters: the supplicant refuses to start without the driver, and the connection
    // needs a running supplicant.
    void up() {
        ASSERT_EQ(wifi_load_driver(), 0);
        ASSERT_EQ(wifi_start_supplicant(0), 0);
        ASSERT_EQ(wifi_connect_to_supplicant(), 0);
    }
    std::string socket_file() const { return root.host(WIFI_CTRL_DIR "/" WIFI_INTERFACE); }
    TempRoot root;
};

TEST_F(WifiLegacyTest, DriverLoadAndUnloadGoThroughTheModuleCalls) {
    EXPECT_EQ(is_wifi_driver_loaded(), 0);
    EXPECT_EQ(wifi_load_driver(), 0);
    EXPECT_EQ(is_wifi_driver_loaded(), 1);
    // Loading twice succeeds, whereas a second unload below fails with -1.
    EXPECT_EQ(wifi_load_driver(), 0) << "loaded already";
    EXPECT_EQ(root.read("/sys/class/net/wlan0/address"), "40:45:da:00:12:35\n");
    char status[PROPERTY_VALUE_MAX];
    property_get(WIFI_DRIVER_PROP_NAME, status, "");
    EXPECT_STREQ(status, "ok");

    EXPECT_EQ(wifi_unload_driver(), 0);
    EXPECT_EQ(is_wifi_driver_loaded(), 0);
    EXPECT_EQ(wifi_unload_driver(), -1) << "not loaded";
    // The address file belongs to the loaded driver: it holds the address after loading and reads
    // as empty once the driver is gone.
    EXPECT_EQ(root.read("/sys/class/net/wlan0/address"), "");
}

TEST_F(WifiLegacyTest, SupplicantNeedsTheDriver) {
    EXPECT_EQ(wifi_start_supplicant(0), -1);
    EXPECT_EQ(wifi_connect_to_supplicant(), -1);
    EXPECT_EQ(command("IFNAME=wlan0 PING"), "<error>");
}

TEST_F(WifiLegacyTest, ScanAnswersWithEventsAndTheResultTable) {
    up();
    char value[PROPERTY_VALUE_MAX];
    property_get("init.svc." WIFI_SUPPLICANT_SERVICE, value, "");
    EXPECT_STREQ(value, "running");
    EXPECT_NE(root.read(WIFI_SUPPLICANT_CONFIG).find("ctrl_interface="), std::string::npos)
        << "the working configuration was made from the template";

    EXPECT_EQ(command("IFNAME=wlan0 PING"), "PONG\n");
    EXPECT_EQ(command("IFNAME=wlan0 DRIVER SCAN-ACTIVE"), "OK\n");
    EXPECT_EQ(command("IFNAME=p2p0 SCAN"), "FAIL\n") << "another interface";
    EXPECT_EQ(command("IFNAME=wlan0 SCAN"), "OK\n");
    // Expects the first scan to be still under way, as a second one is refused until then.
    EXPECT_EQ(command("IFNAME=wlan0 SCAN"), "FAIL-BUSY\n");
    // Events wait on the connection while commands are answered, so both can be read here in the
    // order they were raised. The trailing space is part of the text.
    EXPECT_EQ(next_event(), "IFNAME=wlan0 CTRL-EVENT-SCAN-STARTED ");
    EXPECT_EQ(next_event(), "IFNAME=wlan0 CTRL-EVENT-SCAN-RESULTS ");
    EXPECT_EQ(command("IFNAME=wlan0 SCAN_RESULTS"),
              "bssid / frequency / signal level / flags / ssid\n"
              "00:11:22:33:44:55\t2412\t-61\t[WPA2-PSK-CCMP][ESS]\tFactory-Line-A\n"
              "a4:56:02:7e:19:c3\t2437\t-70\t[WPA-PSK-TKIP+CCMP][WPA2-PSK-TKIP+CCMP][ESS]\tQA Lab\n"
              "f0:9f:c2:10:aa:07\t5180\t-78\t[ESS]\tGuest\n");
    EXPECT_EQ(command("IFNAME=wlan0 BOGUS"), "UNKNOWN COMMAND\n");

    EXPECT_EQ(wifi_stop_supplicant(0), 0);
    // The farewell event can still be read after the stop call has returned.
    EXPECT_EQ(next_event(), "IFNAME=wlan0 CTRL-EVENT-TERMINATING ");
    EXPECT_NE(access(socket_file().c_str(), F_OK), 0);
    property_get("init.svc." WIFI_SUPPLICANT_SERVICE, value, "");
    EXPECT_STREQ(value, "stopped");
    EXPECT_EQ(command("IFNAME=wlan0 PING"), "<error>") << "nobody answers any more";
}

TEST_F(WifiLegacyTest, ClosingTheConnectionWakesAWaitingThread) {
    up();
    std::atomic<bool> woke{false};
    std::string event;
    // The event is stored before the flag is set, and the test reads the string only after join,
    // so the two threads never touch it at once.
    std::thread waiter([&] {
        event = next_event();
        woke = true;
    });
    // Lets the waiter reach its blocking call; the flag still being false shows that no event was
    // there to return early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(woke);
    wifi_close_supplicant_connection();
    waiter.join();
    // Searching backwards from position 0 is a prefix test, so anything after the event's name is
    // accepted.
    EXPECT_EQ(event.rfind("IFNAME=wlan0 CTRL-EVENT-TERMINATING", 0), 0u) << event;
    EXPECT_EQ(command("IFNAME=wlan0 PING"), "<error>");
    EXPECT_EQ(errno, ENOTCONN);
}

TEST_F(WifiLegacyTest, SupplicantThatIgnoresTerminateIsStoppedAnyway) {
    // Written before up(), so that the supplicant starts with the option already in place.
    root.write("/sim/wifi.json", "{\"ignore_terminate\": true}\n");
    up();
    EXPECT_EQ(wifi_stop_supplicant(0), 0);
    // Polled instead of checked once, because the socket file may disappear a little after the
    // stop call returns.
    EXPECT_TRUE(wait_until([&] { return access(socket_file().c_str(), F_OK) != 0; }));
}

TEST_F(WifiLegacyTest, CommandLineClientDrivesASupplicantStartedFromTheShell) {
    // The steps the menu's Wi-Fi test runs.
    ASSERT_EQ(shell_system("insmod /system/lib/modules/quorvinwl.ko"), 0);
    ASSERT_EQ(shell_system("cp /system/etc/wifi/wpa_supplicant.conf /data/misc/wifi/"), 0);
    // The trailing "&" puts the supplicant in the background, so status 0 says only that the shell
    // launched it. The socket file polled for next is the sign that it is ready.
    ASSERT_EQ(shell_system("wpa_supplicant -iwlan0 -Dnl80211 "
                           "-c/data/misc/wifi/wpa_supplicant.conf -dd &"),
              0);
    ASSERT_TRUE(wait_until([&] { return access(socket_file().c_str(), F_OK) == 0; }));
    std::string out;
    EXPECT_EQ(shell_capture("wpa_cli -iwlan0 -p/data/misc/wifi/sockets scan", out), 0);
    EXPECT_EQ(out, "OK\n");
    // No control connection is open in this test to deliver events, so the log tells when the
    // results can be asked for.
    ASSERT_TRUE(root.wait_for_log("CTRL-EVENT-SCAN-RESULTS"));
    EXPECT_EQ(shell_capture("wpa_cli -iwlan0 -p/data/misc/wifi/sockets scan_results", out), 0);
    // Checks the heading and the start of the first row only; the full table is compared in the
    // scan test.
    EXPECT_EQ(out.rfind("bssid / frequency / signal level / flags / ssid\n00:11:22:33:44:55\t", 0),
              0u)
        << out;
    EXPECT_EQ(shell_capture("wpa_cli -iwlan0 -p/data/misc/wifi/sockets terminate", out), 0);
    EXPECT_EQ(out, "OK\n");
    EXPECT_TRUE(wait_until([&] { return access(socket_file().c_str(), F_OK) != 0; }));
    // The shell passes on the client's own exit code, 255 when it finds no supplicant to talk to.
    int status = shell_system("wpa_cli -iwlan0 -p/data/misc/wifi/sockets scan");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << "no supplicant";
}

}  // namespace
