// FM access against the simulated receiver and media server: opening, tuning with the
// receiver's controls, the headset route, and the calls that find nothing open.
#include <gtest/gtest.h>

#include <string>

#include "platform/media.h"
#include "testagent/devices/fm.h"
#include "tests/testagent/radio_test_util.h"

namespace {

// Fixture whose tests may leave the receiver in any state: TearDown stops before it closes, and
// both calls return 0 when nothing is open, so a test that closed it or never opened it needs no
// special case. The simulated root is a member and still exists while they run.
class FmAccessTest : public ::testing::Test {
  protected:
    void TearDown() override {
        fmStop();
        fmClose();
    }
    // Asks the audio system for the route instead of trusting a result of the FM calls.
    bool headset_route() {
        return android::AudioSystem::getDeviceConnectionState(FM_AUDIO_DEVICE_OUT_HEADSET, "") ==
               AUDIO_POLICY_DEVICE_STATE_AVAILABLE;
    }
    TempRoot root;
};

TEST_F(FmAccessTest, PlayTunesAtTheFixedVolumeAndRoutesToTheHeadset) {
    ASSERT_EQ(fmOpen(), 0);
    EXPECT_FALSE(headset_route());
    EXPECT_EQ(fmPlay(101700), 0);
    EXPECT_EQ(root.read("/sim/fm/state"), "power=1\nvolume=12\nmute=0\nfrequency=101700\n");
    // The whole request log is compared, so order and number count: both controls are set before
    // the tune.
    EXPECT_EQ(root.read("/sim/fm/requests"),
              "open\nset_control 0x08000004 1\nset_control 0x00980905 12\ntune 101700\n");
    EXPECT_TRUE(headset_route());
    EXPECT_NE(root.read("/sim/audio/routing.log").find("setDeviceConnectionState 0x1000000 1 0"),
              std::string::npos);

    EXPECT_EQ(fmPlay(98100), 0) << "retuning while playing keeps FM on the headset";
    EXPECT_TRUE(headset_route());

    EXPECT_EQ(fmStop(), 0);
    EXPECT_FALSE(headset_route());
    EXPECT_NE(root.read("/sim/fm/state").find("power=0"), std::string::npos);
    EXPECT_EQ(fmClose(), 0);
    EXPECT_EQ(fmPlay(101700), -1) << "closed";
}

TEST_F(FmAccessTest, SecondOpenIsAcceptedWithoutReopening) {
    ASSERT_EQ(fmOpen(), 0);
    EXPECT_EQ(fmOpen(), 0);
    EXPECT_NE(root.log().find("fmOpen(): already opened."), std::string::npos);
    EXPECT_EQ(count_of(root.read("/sim/fm/requests"), "open"), 1);
}

TEST_F(FmAccessTest, NothingOpenIsHandledQuietly) {
    EXPECT_EQ(fmPlay(101700), -1);
    EXPECT_NE(root.log().find("fmPlay(): not opened!"), std::string::npos);
    EXPECT_EQ(fmStop(), 0);
    EXPECT_EQ(fmClose(), 0);
    EXPECT_EQ(root.read("/sim/fm/requests"), "") << "the receiver was never touched";
}

TEST_F(FmAccessTest, FailedTuneLeavesTheReceiverOnAndTheRouteAlone) {
    set_radio(root, "fm", {{"tune_fails", true}});
    ASSERT_EQ(fmOpen(), 0);
    // The tune comes after the power control, so its failure leaves power=1, while the headset
    // route is not made.
    EXPECT_LT(fmPlay(101700), 0);
    EXPECT_NE(root.log().find("fmPlay(): ioctl error: "), std::string::npos);
    EXPECT_NE(root.read("/sim/fm/state").find("power=1"), std::string::npos);
    EXPECT_FALSE(headset_route());
}

TEST_F(FmAccessTest, OutOfBandFrequencyIsRefused) {
    ASSERT_EQ(fmOpen(), 0);
    // A refused frequency gives -EINVAL, which sets it apart from the -1 of a receiver that is not
    // open.
    EXPECT_EQ(fmPlay(120000), -EINVAL);
    EXPECT_FALSE(headset_route());
}

TEST_F(FmAccessTest, MissingReceiverFailsTheOpen) {
    set_radio(root, "fm", {{"present", false}});
    EXPECT_LT(fmOpen(), 0);
    // -19 is -ENODEV; the failed open keeps nothing, so the play below finds no open receiver.
    EXPECT_NE(root.log().find("fmOpen(): open err = -19!"), std::string::npos);
    EXPECT_EQ(fmPlay(101700), -1);
}

}  // namespace
