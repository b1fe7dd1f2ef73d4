// The Bluetooth item against the simulated Bluetooth module in a fresh root: the run's steps
// as the stack heard them, a device reported in both passes listed once, the list that runs
// only add to (and never past ten), the screen with five devices and "... ...", the local
// address from its file or made up, and stacks that fail or never report.
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "factorymenu/items/bt_item.h"
#include "factorymenu/items/items.h"
#include "factorymenu/ui/ui.h"
#include "sim/sim.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/factorymenu/item_run.h"
#include "tests/support/temp_root.h"

namespace {

class BtItem : public ::testing::Test {
  protected:
    TempRoot root;
    UiSession screen;
    void SetUp() override {
        ASSERT_NE(fb_back_buffer(), nullptr);
        bt_reset();  // no device found yet, whatever an earlier case found
        bt_set_wait_limits({2000, 3000});
        bt_set_result_pause_ms(0);
        configure({{"discovery_ms", 150}});  // passes that find nothing new end sooner
    }
    void TearDown() override { bt_reset(); }

    // The devices every discovery pass finds from now on, 30 ms apart.
    void devices(const std::vector<std::pair<std::string, std::string>> &list) {
        nlohmann::json d = nlohmann::json::array();
        int delay = 20;
        for (const auto &dev : list) {
            d.push_back({{"address", dev.first}, {"name", dev.second}, {"delay_ms", delay}});
            delay += 30;
        }
        configure({{"devices", d}});
    }
    void configure(const nlohmann::json &change) {
        nlohmann::json cfg = nlohmann::json::parse(root.read("/sim/bluetooth.json"));
        cfg.merge_patch(change);
        root.write("/sim/bluetooth.json", cfg.dump());
    }
    std::vector<std::string> listed() {
        BtDevice list[BT_MAX_DEVICES];
        int n = bt_device_list(list, BT_MAX_DEVICES);
        std::vector<std::string> out;
        for (int i = 0; i < n && i < BT_MAX_DEVICES; i++)
            out.push_back(std::string(list[i].address_text) + "/" + list[i].name);
        return out;
    }
    // What the simulated stack was asked, in order. The stack numbers its discovery passes for
    // as long as it is loaded, which is the whole test program: they are counted here from the
    // first pass of this root.
    std::vector<std::string> stack_requests() {
        std::vector<std::string> out;
        std::string log = root.log();
        std::regex line("bt_sim\\(\\s*\\d+\\): ([^\\n]*)");
        const std::string pass = "start discovery: pass ";
        int passes = 0;
        for (auto it = std::sregex_iterator(log.begin(), log.end(), line);
             it != std::sregex_iterator(); ++it) {
            std::string request = (*it)[1];
            if (request.compare(0, pass.size(), pass) == 0)
                request = pass + std::to_string(++passes);
            out.push_back(request);
        }
        return out;
    }
};

std::string addr(int i) {
    char text[18];
    snprintf(text, sizeof text, "10:20:30:40:50:%02x", i);
    return text;
}

TEST_F(BtItem, RunOfTheDefaultHandsetFindsTwoDevicesAndPasses) {
    root.write("/data/misc/bluedroid/bt_config.xml", "<stale/>");
    EXPECT_EQ(bt_result(), RESULT_FAIL);
    EXPECT_EQ(test_bt_start(), RESULT_PASS);
    EXPECT_EQ(bt_result(), RESULT_PASS);
    EXPECT_EQ(bt_last_run_status(), 0);

    // The first device comes twice in each pass; the second pass ends on the second device.
    EXPECT_EQ(listed(), (std::vector<std::string>{"00:1A:7D:DA:71:13/Line Headset 01",
                                                  "5C:F3:70:8B:22:01/Station PC"}));
    EXPECT_EQ(stack_requests(),
              (std::vector<std::string>{"init: 0", "enable: 0", "start discovery: pass 1",
                                        "cancel discovery", "start discovery: pass 2",
                                        "cancel discovery", "disable", "cleanup"}));
    std::string log = root.log();
    EXPECT_EQ(count_of(log,
                       "mmi_bt: Insert the new bt mac : 00:1A:7D:DA:71:13 name: Line "
                       "Headset 01"),
              1);
    EXPECT_NE(log.find("Local MAC address:40:45:da:00:12:34"), std::string::npos);
    EXPECT_NE(log.find("Number:01  MAC: 5C:F3:70:8B:22:01 Name: Station PC"), std::string::npos);
    EXPECT_NE(log.find("Bluedroid test app eixt!"), std::string::npos);
    EXPECT_EQ(root.read("/data/misc/bluedroid/bt_config.xml"), "");

    // Address, then each device on two rows (green address, white name), then the verdict.
    EXPECT_GT(row_pixels(root, 2, kWhite), 0);
    EXPECT_GT(row_pixels(root, 3, kWhite), 0);
    for (int row : {4, 6}) EXPECT_GT(row_pixels(root, row, kGreen), 0) << row;
    for (int row : {5, 7}) EXPECT_GT(row_pixels(root, row, kWhite), 0) << row;
    EXPECT_GT(row_pixels(root, 8, kGreen), 0);
    EXPECT_EQ(row_pixels(root, 9, kGreen) + row_pixels(root, 9, kWhite), 0);
}

TEST_F(BtItem, LaterRunsAddOnlyNewDevicesAndTheListStopsAtTen) {
    devices({{addr(1), "one"}, {addr(2), "two"}});
    eng_bt_run();
    EXPECT_EQ(listed().size(), 2u);

    // Known devices neither enter again nor end a pass; a new one does both.
    devices({{addr(1), "one"}, {addr(2), "two"}, {addr(3), "three"}});
    eng_bt_run();
    EXPECT_EQ(listed(), (std::vector<std::string>{"10:20:30:40:50:01/one", "10:20:30:40:50:02/two",
                                                  "10:20:30:40:50:03/three"}));

    // A run that finds nothing keeps the list, and the item still passes.
    devices({});
    EXPECT_EQ(test_bt_start(), RESULT_PASS);
    EXPECT_EQ(listed().size(), 3u);

    // Two new devices a run (one per pass) until the list is full.
    for (int next = 4; next <= 12; next += 2) {
        devices({{addr(next), "n"}, {addr(next + 1), "n"}});
        eng_bt_run();
        EXPECT_EQ(bt_last_run_status(), 0);
    }
    std::vector<std::string> list = listed();
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list[9], "10:20:30:40:50:0A/n");
    // Device 11 in the run that filled the list; device 12 in both passes of the last run,
    // since a device that was not kept is new again each time.
    EXPECT_EQ(count_of(root.log(), "mmi_bt: the device list is full (10)"), 3);
}

TEST_F(BtItem, ScreenShowsFiveDevicesThenDots) {
    struct Case {
        int devices;
        bool dots;
    } cases[] = {{4, false}, {5, true}, {6, true}};
    int have = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.devices);
        while (have < c.devices) {
            devices({{addr(have + 1), "dev"}});  // one new device: the second pass finds none
            eng_bt_run();
            have++;
        }
        ASSERT_EQ((int)listed().size(), c.devices);
        size_t before = root.log().size();
        EXPECT_EQ(test_bt_start(), RESULT_PASS);
        int shown = c.devices < 5 ? c.devices : 5;
        int after_list = 4 + 2 * shown;
        EXPECT_EQ(row_pixels(root, after_list, kWhite) > 0, c.dots);
        EXPECT_GT(row_pixels(root, after_list + (c.dots ? 1 : 0), kGreen), 0);
        std::string log = root.log().substr(before);
        EXPECT_EQ(count_of(log, "Display->Number:"), shown);
        EXPECT_EQ(count_of(log, ": Number:"), c.devices) << log;
    }
}

TEST_F(BtItem, WithoutTheAddressFileARandomAddressIsShown) {
    ASSERT_EQ(unlink(root.host("/data/misc/bluedroid/btmac.txt").c_str()), 0);
    EXPECT_EQ(test_bt_start(), RESULT_PASS);
    std::string log = root.log();
    EXPECT_NE(log.find("the mac file read_local_bt_mac: /data/misc/bluedroid/btmac.txt is not "
                       "exists"),
              std::string::npos);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex("Randomly generated MAC address:(\\S*)")));
    EXPECT_TRUE(std::regex_match(m[1].str(), std::regex("00(:[0-9a-f]{2}){5}"))) << m[1];
    EXPECT_NE(access(root.host("/data/misc/bluedroid/btmac.txt").c_str(), F_OK), 0);
}

TEST_F(BtItem, FailingAndSilentStacksEndTheRunWithAFailure) {
    struct Case {
        const char *name;
        nlohmann::json change;
        const char *logged;
        bool cleaned_up;
    } cases[] = {
        {"no chip", {{"present", false}}, "BT MMI:HAL failed to initialize, exit", false},
        {"enable refused",
         {{"present", true}, {"enable_status", 1}},
         "HAL REQUEST FAILED status : 1 (BT_STATUS_FAIL)",
         false},
        {"adapter never on",
         {{"enable_status", 0}, {"enable_delay_ms", 60000}},
         "BT MMI: no adapter on event within 150 ms, the run failed",
         true},
        {"pass never stops",
         {{"enable_delay_ms", 10}, {"discovery_ms", 60000}, {"devices", nlohmann::json::array()}},
         "BT MMI: no discovery stopped event within 150 ms, the run failed",
         true},
    };
    bt_set_wait_limits({150, 150});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.change);
        size_t before = root.log().size();
        EXPECT_EQ(test_bt_start(), RESULT_FAIL);
        EXPECT_EQ(bt_last_run_status(), -1);
        std::string log = root.log().substr(before);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(log.find("): cleanup") != std::string::npos, c.cleaned_up) << log;
        EXPECT_NE(log.find("Bluedroid test app eixt!"), std::string::npos);
    }
    // The stack works again: the next run goes through and finds the default devices.
    configure({{"enable_delay_ms", 40},
               {"discovery_ms", 400},
               {"devices", {{{"address", addr(7)}, {"name", "back"}, {"delay_ms", 30}}}}});
    bt_set_wait_limits({2000, 3000});
    eng_bt_run();
    EXPECT_EQ(bt_last_run_status(), 0);
    EXPECT_EQ(bt_result(), RESULT_PASS);
}

}  // namespace
