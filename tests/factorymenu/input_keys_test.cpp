// Hardware keys and the trackball through event FIFOs: what reaches the key queue.
#include <algorithm>
#include <linux/input.h>

#include "tests/factorymenu/input_test_fixture.h"

namespace {

using Keys = std::vector<int>;

struct KeyCase {
    const char *name;
    std::vector<InputEvent> events;
    Keys queued;
};

const InputEvent kRelY1 = ev(EV_REL, REL_Y, 1);
const InputEvent kRelYm1 = ev(EV_REL, REL_Y, -1);

const KeyCase kKeyCases[] = {
    {"PressAndRelease", {key_ev(116, 1), syn_ev(), key_ev(116, 0), syn_ev()}, {116}},
    {"AutoRepeat",
     {key_ev(114, 1), key_ev(114, 2), key_ev(114, 2), key_ev(114, 0)},
     {114, 114, 114}},
    {"InOrder", {key_ev(115, 1), key_ev(115, 0), key_ev(114, 1), key_ev(116, 1)}, {115, 114, 116}},
    {"CodesFrom768NeverQueued", {key_ev(768, 1), key_ev(1000, 2), key_ev(767, 1)}, {767}},
    {"TrackballDown", {kRelY1, kRelY1, kRelY1, kRelY1}, {108}},
    {"TrackballUp", {kRelYm1, kRelYm1, kRelYm1, kRelYm1}, {103}},
    {"TrackballOneBigStep", {ev(EV_REL, REL_Y, 9)}, {108}},
    {"TrackballSumRestartsAfterAPress",
     {kRelY1, kRelY1, kRelY1, kRelY1, kRelY1, kRelY1, kRelY1},
     {108}},
    {"SyncKeepsTheSum", {kRelY1, kRelY1, syn_ev(), kRelY1, syn_ev(), kRelY1}, {108}},
    {"OtherAxesKeepTheSum", {kRelY1, kRelY1, ev(EV_REL, REL_X, 7), kRelY1, kRelY1}, {108}},
    {"KeyEventResetsTheSum", {kRelY1, kRelY1, kRelY1, key_ev(30, 0), kRelY1, kRelY1}, {}},
    {"AbsEventResetsTheSum", {kRelYm1, kRelYm1, kRelYm1, ev(EV_ABS, 0, 5), kRelYm1}, {}},
};

void PrintTo(const KeyCase &c, std::ostream *os) {
    *os << c.name;
}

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
    for (int i = 0; i < KEY_QUEUE_SIZE; i++) ASSERT_EQ(key_queue_push(1 + i % 100), 0);
    EXPECT_EQ(key_queue_push(5), -1);
    root.send(0, {key_ev(114, 1)});
    pump();
    EXPECT_EQ(key_queue_count(), KEY_QUEUE_SIZE);
    EXPECT_EQ(ui_wait_key(), 1);
    root.send(0, {key_ev(115, 1)});
    pump();
    Keys keys = take_keys();
    ASSERT_EQ(keys.size(), (size_t)KEY_QUEUE_SIZE);
    EXPECT_EQ(keys.front(), 2);
    EXPECT_EQ(keys.back(), 115);
}

TEST_F(InputTest, ShortRecordsAreIgnoredAndDevicesServedInTurn) {
    root.make_input(0, "keys");
    root.make_input(1, "more keys");
    open_devices();
    root.send(1, {key_ev(115, 1)});
    root.send(0, {key_ev(114, 1)});
    pump();
    Keys keys = take_keys();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (Keys{114, 115}));
    InputEvent e = key_ev(116, 1);
    root.send_bytes(0, &e, 10);  // a short read: nothing happens
    pump();
    EXPECT_EQ(key_queue_count(), 0);
    InputEvent out;
    EXPECT_EQ(input_get_event(&out, 1), -1);
}

TEST_F(InputTest, OnlyEventNodesAreOpened) {
    root.make_input(3, "keys");
    root.write("/dev/input/mice", "");
    testing::internal::CaptureStderr();
    input_open_devices();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("event3"), std::string::npos) << err;
    EXPECT_NE(err.find("mice"), std::string::npos) << err;
    root.send(3, {key_ev(116, 1)});
    InputEvent out;
    int fd = input_get_event(&out, 1);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(out.code, 116);
    EXPECT_EQ(input_get_event(&out, 1), -1);
}

TEST_F(InputTest, NoInputFolderMeansNoDevices) {
    open_devices();
    InputEvent out;
    EXPECT_EQ(input_get_event(&out, 1), -1);
}

}  // namespace
