// Touch panels and their virtual keys: the map file, taps in both multi-touch protocols, and
// the log lines of the cases that produce no keys.
#include <linux/input.h>
#include <string>

#include "tests/factorymenu/input_test_fixture.h"

namespace {

using Keys = std::vector<int>;

// The menu key (139) and the home key (172), as the kernel's map names them.
const char kTwoKeys[] = "0x01:139:60:900:120:80:0x01:172:240:900:120:80\n";

// A tap with tracking ids (slots protocol): down at (x, y), then lifted.
std::vector<InputEvent> tap_b(int x, int y) {
    // A tracking id of 0 or more starts a contact and -1 ends it. The sync in between closes the
    // report with the finger down at (x, y) before the lift arrives.
    return {ev(EV_ABS, ABS_MT_TRACKING_ID, 7),  ev(EV_ABS, ABS_MT_POSITION_X, x),
            ev(EV_ABS, ABS_MT_POSITION_Y, y),   syn_ev(),
            ev(EV_ABS, ABS_MT_TRACKING_ID, -1), syn_ev()};
}
// The same tap in the older protocol of anonymous contacts ended by multi-touch reports.
std::vector<InputEvent> tap_a(int x, int y) {
    // There are no ids here: the second multi-touch report carries no position, which means that
    // no finger is left, and that stands for the lift.
    return {ev(EV_ABS, ABS_MT_POSITION_X, x), ev(EV_ABS, ABS_MT_POSITION_Y, y),
            ev(EV_SYN, SYN_MT_REPORT, 0),     syn_ev(),
            ev(EV_SYN, SYN_MT_REPORT, 0),     syn_ev()};
}

class TouchTest : public InputTest {
  protected:
    // A panel whose axes map one-to-one onto the 480 x 854 screen.
    void make_panel(const std::string &map, const std::string &name = "touchscreen") {
        // The axis ranges must be given before open_devices() runs, and they equal the screen
        // size, so the taps and the map share the same units.
        root.make_input(0, name, 480, 854);
        // An empty map writes no file at all, which lets a test cover a panel that has a name but
        // no map.
        if (!map.empty()) root.write("/sys/board_properties/virtualkeys." + name, map);
        open_devices();
    }
    // Queues codes that a tap must drop, taps, and returns what is queued afterwards.
    Keys tap(const std::vector<InputEvent> &events) {
        // These two codes show whether a lift was handled: a touch panel's lift clears them, so
        // only the virtual key can remain, while a device that is no touch panel leaves both in
        // the queue.
        key_queue_push(KEY_VOLUMEDOWN);
        key_queue_push(KEY_VOLUMEUP);
        root.send(0, events);
        pump();
        return take_keys();
    }
};

struct TapCase {
    const char *name;
    bool protocol_b;
    int x, y;
    Keys queued;
};
// A tap hits a key when its distance from the centre is below half the size on both axes. The menu
// key is centred at (60, 900) and measures 120 x 80, so (100, 870) is 40 and 30 away, below 60 and
// 40, and hits. At x = 150 the distance to both centres, 60 and 240, is 90, so neither key is hit.
const TapCase kTaps[] = {
    {"MenuKey", true, 100, 870, {KEY_MENU}},
    {"BetweenKeys", true, 150, 870, {}},
    {"HomeKey", true, 240, 880, {KEY_HOMEPAGE}},
    {"AboveTheKeys", true, 60, 859, {}},  // |900 - 859| = 41, not below 40
    {"OnTheDisplay", true, 200, 300, {}},
    {"MenuKeyOlderProtocol", false, 100, 870, {KEY_MENU}},
    {"HomeKeyOlderProtocol", false, 250, 930, {KEY_HOMEPAGE}},
    {"BetweenKeysOlderProtocol", false, 150, 870, {}},
};

void PrintTo(const TapCase &c, std::ostream *os) {
    *os << c.name;
}

class TouchTaps : public TouchTest, public testing::WithParamInterface<TapCase> {};

TEST_P(TouchTaps, GiveTheVirtualKeyAndDropEarlierCodes) {
    make_panel(kTwoKeys);
    const TapCase &c = GetParam();
    EXPECT_EQ(tap(c.protocol_b ? tap_b(c.x, c.y) : tap_a(c.x, c.y)), c.queued);
}

INSTANTIATE_TEST_SUITE_P(Touch, TouchTaps, testing::ValuesIn(kTaps),
                         [](const testing::TestParamInfo<TapCase> &i) {
                             return std::string(i.param.name);
                         });

// The map stays in screen units while the panel reports twice as many. The tap at (200, 1740)
// becomes (200 * 480 / 960, 1740 * 854 / 1708) = (100, 870), inside the menu key, and (480, 1800)
// becomes (240, 900), the centre of the home key. Without scaling, both would lie far below the
// keys.
TEST_F(TouchTest, PanelUnitsAreScaledToTheScreen) {
    root.make_input(0, "panel", 960, 1708);  // twice the screen's resolution
    root.write("/sys/board_properties/virtualkeys.panel", kTwoKeys);
    open_devices();
    EXPECT_EQ(tap(tap_b(200, 1740)), (Keys{KEY_MENU}));
    EXPECT_EQ(tap(tap_b(480, 1800)), (Keys{KEY_HOMEPAGE}));
}

// The expected keys are compared by position, so they stand in the order in which the file gives
// them.
struct MapCase {
    const char *name;
    std::string map;
    std::vector<VirtualKey> keys;
};
// The first eight of the maps of nine keys below.
const std::vector<VirtualKey> kEightKeys = {{1, 1, 1, 1, 1}, {2, 2, 2, 2, 2}, {3, 3, 3, 3, 3},
                                            {4, 4, 4, 4, 4}, {5, 5, 5, 5, 5}, {6, 6, 6, 6, 6},
                                            {7, 7, 7, 7, 7}, {8, 8, 8, 8, 8}};
// This table copies kEightKeys during start-up, so it must stay below it: objects in one source
// file are initialised from top to bottom. A record is six fields, 0x01:code:x:y:width:height, and
// may be split by a line end. One with another version is skipped whole and reading goes on after
// it. The limit of eight holds for lines and for keys alike, and comment lines are not counted. A
// record cut short is dropped, but the keys before it stay.
const MapCase kMaps[] = {
    {"TwoRecordsOnOneLine", kTwoKeys, {{139, 60, 900, 120, 80}, {172, 240, 900, 120, 80}}},
    {"WrongVersionSkipped",
     "0x02:158:400:900:120:80:0x01:172:240:900:120:80\n",
     {{172, 240, 900, 120, 80}}},
    {"RecordsAcrossLines",
     "0x01:158:400:900\n:120:80:0x01:139\n:60:900:120:80\n",
     {{158, 400, 900, 120, 80}, {139, 60, 900, 120, 80}}},
    {"CommentsDoNotCount",
     "#1\n#2\n#3\n#4\n#5\n#6\n#7\n#8\n#9\n0x01:139:60:900:120:80\n",
     {{139, 60, 900, 120, 80}}},
    {"AtMostEightLines",
     "0x01:1:1:1:1:1\n0x01:2:2:2:2:2\n0x01:3:3:3:3:3\n0x01:4:4:4:4:4\n"
     "0x01:5:5:5:5:5\n0x01:6:6:6:6:6\n0x01:7:7:7:7:7\n0x01:8:8:8:8:8\n0x01:9:9:9:9:9\n",
     kEightKeys},
    {"AtMostEightKeys",
     "0x01:1:1:1:1:1:0x01:2:2:2:2:2:0x01:3:3:3:3:3:0x01:4:4:4:4:4:0x01:5:5:5:5:5:"
     "0x01:6:6:6:6:6:0x01:7:7:7:7:7:0x01:8:8:8:8:8:0x01:9:9:9:9:9\n",
     kEightKeys},
    {"IncompleteRecordNotCounted",
     "0x01:139:60:900:120:80:0x01:172:240\n",
     {{139, 60, 900, 120, 80}}},
};

void PrintTo(const MapCase &c, std::ostream *os) {
    *os << c.name;
}

// These cases check the parsed keys themselves, not the effect of taps, so a wrong size or centre
// shows up directly.
class VirtualKeyMaps : public TouchTest, public testing::WithParamInterface<MapCase> {};

TEST_P(VirtualKeyMaps, AreRead) {
    make_panel(GetParam().map);
    root.send(0, {syn_ev()});  // the first event makes the device known
    pump();
    const TouchDevice *dev = nullptr;
    // The test doesn't know which descriptor the panel was opened with, so it tries each number
    // until one has a touch record. Only one device exists, so the first hit is the panel.
    for (int fd = 0; fd < 1024 && !dev; fd++) dev = touch_device_of(fd);
    ASSERT_NE(dev, nullptr);
    EXPECT_TRUE(dev->touch_capable);
    const std::vector<VirtualKey> &want = GetParam().keys;
    // This must be an ASSERT: the loop below indexes virtual_keys by the expected count and must
    // not run when the device holds fewer.
    ASSERT_EQ(dev->virtual_key_count, (int)want.size());
    for (size_t i = 0; i < want.size(); i++) {
        const VirtualKey &got = dev->virtual_keys[i];
        EXPECT_EQ(got.code, want[i].code) << i;
        EXPECT_EQ(got.center_x, want[i].center_x) << i;
        EXPECT_EQ(got.center_y, want[i].center_y) << i;
        EXPECT_EQ(got.width, want[i].width) << i;
        EXPECT_EQ(got.height, want[i].height) << i;
    }
    EXPECT_NE(root.log().find("I/FACTORY"), std::string::npos);
    EXPECT_NE(root.log().find("[Touch] Loading virtual keys file: "
                              "/sys/board_properties/virtualkeys.touchscreen"),
              std::string::npos)
        << root.log();
}

INSTANTIATE_TEST_SUITE_P(Touch, VirtualKeyMaps, testing::ValuesIn(kMaps),
                         [](const testing::TestParamInfo<MapCase> &i) {
                             return std::string(i.param.name);
                         });

TEST_F(TouchTest, WithoutAMapATapGivesNothing) {
    make_panel("");
    EXPECT_EQ(tap(tap_b(100, 870)), Keys{}) << "the lift still empties the queue";
    EXPECT_NE(root.log().find("I/FACTORY"), std::string::npos);
    EXPECT_NE(root.log().find("[Touch] Could not open virtual keys file"), std::string::npos);
}

// An empty name makes make_input() write no name file. The panel still has its axis ranges, so it
// counts as a touch panel and its lift empties the queue.
TEST_F(TouchTest, WithoutADeviceNameNoMapIsLookedFor) {
    root.make_input(0, "", 480, 854);
    open_devices();
    EXPECT_EQ(tap(tap_b(100, 870)), Keys{});
    EXPECT_NE(root.log().find("[Touch] Could not find virtual keys device name"), std::string::npos)
        << root.log();
}

TEST_F(TouchTest, ANameWithASlashIsNotFollowedOutOfTheFolder) {
    // This map is valid, so if it were loaded, the tap at (100, 870) would give KEY_MENU instead
    // of nothing.
    root.write("/sys/evil", kTwoKeys);
    make_panel("", "../evil");
    EXPECT_EQ(tap(tap_b(100, 870)), Keys{});
    EXPECT_NE(root.log().find("[Touch] Could not open virtual keys file"), std::string::npos);
}

TEST_F(TouchTest, KeyDevicesAreNotTouchPanels) {
    // No axis ranges are given, and that is what keeps this device from being a touch panel. Its
    // map file exists but is not loaded, and the two codes queued before the tap survive in their
    // order.
    root.make_input(0, "keys");
    root.write("/sys/board_properties/virtualkeys.keys", kTwoKeys);
    open_devices();
    EXPECT_EQ(tap(tap_b(100, 870)), (Keys{KEY_VOLUMEDOWN, KEY_VOLUMEUP}));
    EXPECT_EQ(root.log().find("Loading virtual keys"), std::string::npos);
}

TEST_F(TouchTest, AtMostEightDevicesAreTracked) {
    for (int n = 0; n < 9; n++) root.make_input(n, "keys" + std::to_string(n));
    open_devices();
    // A device becomes known with its first event, so each one sends a key and is pumped in turn.
    // Codes 2 to 10 arrive from nine devices, and the ninth finds all eight places taken, which is
    // logged but does not stop its key.
    for (int n = 0; n < 9; n++) {
        root.send(n, {key_ev(2 + n, 1)});
        pump();
    }
    EXPECT_EQ(take_keys().size(), 9u) << "the ninth device's keys still arrive";
    EXPECT_NE(root.log().find("E/FACTORY"), std::string::npos) << root.log();
    EXPECT_NE(root.log().find("[Touch] Maximum # of input devices reached"), std::string::npos);
}

}  // namespace
