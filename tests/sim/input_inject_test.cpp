// Keys and touches injected into a served root, read back as the programs read them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <thread>
#include <unistd.h>

#include "platform/device.h"
#include "sim/sim.h"
#include "tests/sim/touch_reports.h"
#include "tests/support/input_records.h"
#include "tests/support/temp_root.h"

namespace {

// Keys and touches go in through sim_key and sim_touch and are read back from the /dev/input
// nodes, as raw records or folded by decode_touch into points, lift and tracking id. The fixture
// serves a new root for each test, because an injection needs a reader on the device; with the
// server up, records wait in the node, so a test may inject first and read later. The plain TESTs
// at the end build their own roots, one without a server and one without a touch panel.
class SimServed : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        server_ = sim_serve_start(root_.path(), &error);
        ASSERT_NE(server_, nullptr) << error;
    }
    void TearDown() override { sim_serve_stop(server_); }

    TempRoot root_;
    SimServer *server_ = nullptr;
};

TEST_F(SimServed, KeyIsOnePressAndOneReleaseOnItsDevice) {
    // A key is given by name or by number: "115" is the code of KEY_VOLUMEUP. The cases use both
    // event0 and event2, so a key sent to the wrong node fails.
    const struct {
        const char *key;
        const char *node;
        int code;
    } cases[] = {
        {"power", "/dev/input/event0", KEY_POWER},
        {"volumedown", "/dev/input/event0", KEY_VOLUMEDOWN},
        {"115", "/dev/input/event0", KEY_VOLUMEUP},
        {"media", "/dev/input/event2", KEY_MEDIA},
        {"end", "/dev/input/event2", KEY_END},
    };
    for (const auto &c : cases) {
        std::string error;
        ASSERT_EQ(sim_key(root_.path(), c.key, &error), 0) << c.key << ": " << error;
        auto records = read_input_node(c.node);
        // Press, SYN_REPORT, release, SYN_REPORT: the indexes below rely on exactly these four.
        ASSERT_EQ(records.size(), 4u) << c.key;
        EXPECT_EQ(records[0].type, EV_KEY);
        EXPECT_EQ(records[0].code, c.code);
        EXPECT_EQ(records[0].value, 1);
        EXPECT_EQ(records[1].type, EV_SYN);
        EXPECT_EQ(records[1].code, SYN_REPORT);
        EXPECT_EQ(records[2].type, EV_KEY);
        EXPECT_EQ(records[2].code, c.code);
        EXPECT_EQ(records[2].value, 0);
        EXPECT_EQ(records[3].type, EV_SYN);
        EXPECT_GT(records[0].sec, 0);
        EXPECT_TRUE(read_input_node("/dev/input/event1", 16, 0).empty()) << "only its device";
    }
}

TEST_F(SimServed, EventsWaitUntilAProgramReadsThem) {
    std::string error;
    ASSERT_EQ(sim_key(root_.path(), "power", &error), 0) << error;
    ASSERT_EQ(sim_key(root_.path(), "volumeup", &error), 0) << error;
    auto records = read_input_node("/dev/input/event0");
    // Two keys of four records each, in the order they were sent, so the second press is at index
    // 4.
    ASSERT_EQ(records.size(), 8u);
    EXPECT_EQ(records[0].code, KEY_POWER);
    EXPECT_EQ(records[4].code, KEY_VOLUMEUP);
}

TEST_F(SimServed, VirtualKeyIsATapAtItsCentre) {
    // These keys lie at y 894, past 853, the last row the touch tests below use, and arrive on
    // event1 as contacts rather than as key codes.
    const struct {
        const char *key;
        std::pair<int, int> centre;
    } cases[] = {{"menu", {80, 894}}, {"home", {240, 894}}, {"back", {400, 894}}};
    for (const auto &c : cases) {
        std::string error;
        ASSERT_EQ(sim_key(root_.path(), c.key, &error), 0) << error;
        Touch t = decode_touch(read_input_node("/dev/input/event1"));
        ASSERT_EQ(t.points.size(), 1u) << c.key;
        EXPECT_EQ(t.points[0], c.centre) << c.key;
        EXPECT_TRUE(t.lifted);
        EXPECT_GE(t.tracking_id, 0);
        EXPECT_EQ(t.reports, 2) << "down, lift";
    }
}

TEST_F(SimServed, TouchGoesDownMovesAndLifts) {
    // The path takes in the corners (0,0) and (479,853), so the scaling is checked at both ends of
    // its range.
    std::vector<std::pair<int, int>> path = {{0, 0}, {10, 20}, {479, 853}, {240, 427}};
    std::string error;
    ASSERT_EQ(sim_touch(root_.path(), path, &error), 0) << error;
    auto records = read_input_node("/dev/input/event1");
    Touch t = decode_touch(records);
    EXPECT_EQ(t.points, path) << "pixels survive the program's scaling exactly";
    EXPECT_EQ(t.reports, 5) << "one report per point and one for the lift";
    EXPECT_TRUE(t.lifted);
    // BTN_TOUCH goes down with the first report and up with the lift.
    EXPECT_EQ(t.presses, 1);
    EXPECT_EQ(t.releases, 1);
    EXPECT_EQ(records.back().type, EV_SYN);

    // A second touch is a new contact.
    ASSERT_EQ(sim_touch(root_.path(), {{5, 5}}, &error), 0) << error;
    // The read above consumed the first touch, so this decodes the new contact alone.
    Touch second = decode_touch(read_input_node("/dev/input/event1"));
    EXPECT_NE(second.tracking_id, t.tracking_id);
}

TEST_F(SimServed, LongPathsAreNotCutShort) {
    std::vector<std::pair<int, int>> path;
    for (int y = 0; y < 854; y++) path.push_back({5, y});  // more than a pipe holds at once
    std::string error;
    std::vector<InputRecord> records;
    // Reading has to go on while sim_touch writes: done one after the other in this thread, the
    // unread reports would fill the pipe before the path ended.
    std::thread reader([&] {
        int fd = dev_open("/dev/input/event1", O_RDONLY);
        for (;;) {
            auto more = read_input_records(fd, 4096, test_timeout_ms(2000));
            if (more.empty()) break;
            records.insert(records.end(), more.begin(), more.end());
            // One read may stop in the middle of the path, so everything gathered so far is
            // decoded again until the lift shows.
            if (decode_touch(records).lifted) break;
        }
        dev_close(fd);
    });
    EXPECT_EQ(sim_touch(root_.path(), path, &error), 0) << error;
    // The reader fills records without a lock, so this thread looks at them only after the join.
    reader.join();
    EXPECT_EQ(decode_touch(records).points, path);
}

TEST_F(SimServed, BadKeysAndTouchesAreRefused) {
    std::string error;
    EXPECT_EQ(sim_key(root_.path(), "nosuchkey", &error), -1);
    EXPECT_NE(error.find("unknown key"), std::string::npos) << error;
    EXPECT_EQ(sim_key(root_.path(), "camera", &error), -1);
    EXPECT_NE(error.find("no input device"), std::string::npos) << error;
    // KEY_MAX is 767, so 768 is the first number past the key codes.
    EXPECT_EQ(sim_key(root_.path(), "768", &error), -1);
    EXPECT_EQ(sim_touch(root_.path(), {}, &error), -1);
    EXPECT_EQ(sim_key(root_.path() + "/nowhere", "power", &error), -1);
    EXPECT_NE(error.find("not a handset root"), std::string::npos) << error;
}

TEST(SimInputInject, WithoutAReaderTheKeyIsRefusedNotLost) {
    TempRoot root;
    std::string error;
    EXPECT_EQ(sim_key(root.path(), "power", &error), -1);
    EXPECT_NE(error.find("handset-sim serve"), std::string::npos) << error;
    // A program holding the device is a reader too.
    int fd = dev_open("/dev/input/event0", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sim_key(root.path(), "power", &error), 0) << error;
    EXPECT_EQ(read_input_records(fd).size(), 4u);
    dev_close(fd);
}

TEST(SimInputInject, NoTouchPanelNoTouch) {
    TempRoot root("no_touch");
    std::string error;
    SimServer *server = sim_serve_start(root.path(), &error);
    ASSERT_NE(server, nullptr) << error;
    EXPECT_EQ(sim_touch(root.path(), {{10, 10}}, &error), -1);
    EXPECT_NE(error.find("no touch panel"), std::string::npos) << error;
    // menu is a tap on the panel, so without a panel it is refused like a touch.
    EXPECT_EQ(sim_key(root.path(), "menu", &error), -1);
    sim_serve_stop(server);
}

}  // namespace
