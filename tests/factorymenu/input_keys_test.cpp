// Hardware keys and the trackball through event FIFOs: what reaches the key queue.
#include <algorithm>
#include <linux/input.h>

#include "tests/factorymenu/input_test_fixture.h"

namespace {

using Keys = std::vector<int>;

// The events go into one device in this order, and the codes taken from the queue afterwards must
// equal the expected list exactly, so an extra or missing press fails the case as much as a wrong
// code.
struct KeyCase {
    const char *name;
    std::vector<InputEvent> events;
    Keys queued;
};

const InputEvent kRelY1 = ev(EV_REL, REL_Y, 1);
const InputEvent kRelYm1 = ev(EV_REL, REL_Y, -1);

// The trackball rows fix the threshold: three steps of 1 give nothing, the fourth gives one key.
// After a press the sum starts again from zero, so seven steps give one key with 3 left over, and
// a single step of 9 gives one key, not two. Syncs and other relative axes leave the sum alone,
// while a key or absolute event clears it. KEY_MAX is 767, the highest code that is queued.
const KeyCase kKeyCases[] = {
    {"PressAndRelease",
     {key_ev(KEY_POWER, 1), syn_ev(), key_ev(KEY_POWER, 0), syn_ev()},
     {KEY_POWER}},
    {"AutoRepeat",
     {key_ev(KEY_VOLUMEDOWN, 1), key_ev(KEY_VOLUMEDOWN, 2), key_ev(KEY_VOLUMEDOWN, 2),
      key_ev(KEY_VOLUMEDOWN, 0)},
     {KEY_VOLUMEDOWN, KEY_VOLUMEDOWN, KEY_VOLUMEDOWN}},
    {"InOrder",
     {key_ev(KEY_VOLUMEUP, 1), key_ev(KEY_VOLUMEUP, 0), key_ev(KEY_VOLUMEDOWN, 1),
      key_ev(KEY_POWER, 1)},
     {KEY_VOLUMEUP, KEY_VOLUMEDOWN, KEY_POWER}},
    {"CodesFrom768NeverQueued",
     {key_ev(KEY_CNT, 1), key_ev(1000, 2), key_ev(KEY_MAX, 1)},
     {KEY_MAX}},
    {"TrackballDown", {kRelY1, kRelY1, kRelY1, kRelY1}, {KEY_DOWN}},
    {"TrackballUp", {kRelYm1, kRelYm1, kRelYm1, kRelYm1}, {KEY_UP}},
    {"TrackballOneBigStep", {ev(EV_REL, REL_Y, 9)}, {KEY_DOWN}},
    {"TrackballSumRestartsAfterAPress",
     {kRelY1, kRelY1, kRelY1, kRelY1, kRelY1, kRelY1, kRelY1},
     {KEY_DOWN}},
    {"SyncKeepsTheSum", {kRelY1, kRelY1, syn_ev(), kRelY1, syn_ev(), kRelY1}, {KEY_DOWN}},
    {"OtherAxesKeepTheSum", {kRelY1, kRelY1, ev(EV_REL, REL_X, 7), kRelY1, kRelY1}, {KEY_DOWN}},
    {"KeyEventResetsTheSum", {kRelY1, kRelY1, kRelY1, key_ev(KEY_A, 0), kRelY1, kRelY1}, {}},
    {"AbsEventResetsTheSum", {kRelYm1, kRelYm1, kRelYm1, ev(EV_ABS, 0, 5), kRelYm1}, {}},
};

// GoogleTest finds this by argument lookup and prints the case name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const KeyCase &c, std::ostream *os) {
    *os << c.name;
}

// InputTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class KeyEvents : public InputTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(KeyEvents, ReachTheQueue) {
    root.make_input(0, "keys");
    open_devices();
    root.send(0, GetParam().events);
    pump();
    EXPECT_EQ(take_keys(), GetParam().queued);
}

INSTANTIATE_TEST_SUITE_P(Input, KeyEvents, testing::ValuesIn(kKeyCases),
                         [](const testing::TestParamInfo<KeyCase> &i) {
                             return std::string(i.param.name);
                         });

TEST_F(InputTest, FullQueueDropsFurtherPresses) {
    root.make_input(0, "keys");
    open_devices();
    // The codes run from 1 upwards, so the oldest entries can be told apart when they come out
    // below.
    for (int i = 0; i < KEY_QUEUE_SIZE; i++) ASSERT_EQ(key_queue_push(1 + i % 100), 0);
    EXPECT_EQ(key_queue_push(5), -1);
    root.send(0, {key_ev(KEY_VOLUMEDOWN, 1)});
    pump();
    EXPECT_EQ(key_queue_count(), KEY_QUEUE_SIZE);
    EXPECT_EQ(ui_wait_key(), 1);
    // The wait above freed one slot, so this press fits and becomes the last entry, while the
    // earlier volume-down press is gone for good.
    root.send(0, {key_ev(KEY_VOLUMEUP, 1)});
    pump();
    Keys keys = take_keys();
    ASSERT_EQ(keys.size(), (size_t)KEY_QUEUE_SIZE);
    EXPECT_EQ(keys.front(), 2);
    EXPECT_EQ(keys.back(), KEY_VOLUMEUP);
}

TEST_F(InputTest, ShortRecordsAreIgnoredAndDevicesServedInTurn) {
    root.make_input(0, "keys");
    root.make_input(1, "more keys");
    open_devices();
    root.send(1, {key_ev(KEY_VOLUMEUP, 1)});
    root.send(0, {key_ev(KEY_VOLUMEDOWN, 1)});
    pump();
    Keys keys = take_keys();
    // The order in which the two devices are served is not part of the check, so the codes are
    // sorted before they are compared.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (Keys{KEY_VOLUMEDOWN, KEY_VOLUMEUP}));
    InputEvent e = key_ev(KEY_POWER, 1);
    root.send_bytes(0, &e, 10);  // a short read: nothing happens
    pump();
    EXPECT_EQ(key_queue_count(), 0);
    InputEvent out;
    EXPECT_EQ(input_get_event(&out, 1), -1);
}

TEST_F(InputTest, OnlyEventNodesAreOpened) {
    root.make_input(3, "keys");
    root.write("/dev/input/mice", "");
    // The fixture's open_devices() throws the captured lines away, so the devices are opened
    // directly here to read them.
    testing::internal::CaptureStderr();
    input_open_devices();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("event3"), std::string::npos) << err;
    EXPECT_NE(err.find("mice"), std::string::npos) << err;
    root.send(3, {key_ev(KEY_POWER, 1)});
    InputEvent out;
    int fd = input_get_event(&out, 1);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(out.code, KEY_POWER);
    EXPECT_EQ(input_get_event(&out, 1), -1);
}

TEST_F(InputTest, NoInputFolderMeansNoDevices) {
    open_devices();
    InputEvent out;
    EXPECT_EQ(input_get_event(&out, 1), -1);
}

}  // namespace
