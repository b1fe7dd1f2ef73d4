// The FM radio test in a fresh simulated handset: the receiver driver's answers are set
// through its sidecar files, and the test is checked through the screen, the requests the
// driver received and the log.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "factorymenu/items/fm_item.h"
#include "factorymenu/items/items.h"
#include "factorymenu/ui/fb.h"
#include "factorymenu/ui/key_queue.h"
#include "factorymenu/ui/ui.h"
#include "sim/sim.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/factorymenu/item_run.h"
#include "tests/support/temp_root.h"

namespace {

// Runs test_fm_start() under prepared conditions and compares its verdict with the traces it
// leaves. A case sets its condition first, mainly through driver() or sim_set(), and looks at
// rows, requests and log once the call has returned. Unless a case changes them, the headset is in
// and the receiver finds a good station at 101.7 MHz. FmTest gives each case its own root and
// screen session, and two parameterised fixtures extend it with a table of strengths and a table
// of failing steps.
const char kSide[] = "/sim/dev/Verrin_FM/";
// The full sequence, in order, of a run in which no step fails. Frequencies are in tenths of a
// MHz, so the seek starts at 87.8 and 1017 is tuned as 101.7.
const char kGoodRequests[] =
    "power_on 1\nmute 0\nseek 878\ntune 1017\nunmute 1\nrssi 0\npower_off 0\n";

class FmTest : public ::testing::Test {
  protected:
    // Members are built in this order and destroyed in reverse, so the root is there before the
    // screen session starts and outlives it.
    TempRoot root;
    UiSession screen;
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no case goes on to check
        // rows without a back buffer.
        ASSERT_NE(fb_back_buffer(), nullptr);
        driver("seek_ms", "0");
    }
    // The newline is added here, so callers pass the bare value; the name is the file's name below
    // kSide.
    void driver(const std::string &name, const std::string &value) {
        root.write(kSide + name, value + "\n");
    }
    // An empty string means the driver received nothing, which the cases that never get the device
    // open compare against.
    std::string requests() { return root.read(std::string(kSide) + "requests"); }
    // The headset lines, and the search line still up.
    void expect_searching() {
        EXPECT_TRUE(row_shows(3, UI_COLOR_GREEN, "耳机已插入!"));
        EXPECT_TRUE(row_shows(4, UI_COLOR_GREEN, "正在搜台..."));
    }
};

TEST_F(FmTest, NoHeadsetFailsWithoutTouchingTheReceiver) {
    root.write("/sys/class/switch/h2w/state", "0\n");
    EXPECT_EQ(test_fm_start(), RESULT_FAIL);
    EXPECT_TRUE(row_shows(3, UI_COLOR_RED, "请插入耳机!"));
    EXPECT_TRUE(row_empty(4));
    // Neither a request nor any "FM open" message may appear: the run has to end at the headset
    // check, before it tries the device.
    EXPECT_EQ(requests(), "");
    EXPECT_NE(root.log().find("test_fm_start:"), std::string::npos);
    EXPECT_NE(root.log().find(" headset out"), std::string::npos);
    EXPECT_EQ(root.log().find("FM open"), std::string::npos);
}

// The sidecar text and the strength expected from it. The lowest byte is taken as a signed number:
// 0xA6 is 166, and 166 - 256 = -90.
struct Reading {
    const char *raw;
    int dbm;
    TestResult result;
};

// The parameter interface is mixed in here and not in FmTest, so the plain TEST_F cases can go on
// using FmTest without a parameter.
class FmReadingTest : public FmTest, public ::testing::WithParamInterface<Reading> {};

TEST_P(FmReadingTest, ShowsFrequencyAndStrengthAndJudgesIt) {
    const Reading &r = GetParam();
    driver("station", "1017");
    driver("rssi", r.raw);
    EXPECT_EQ(test_fm_start(), r.result);

    std::string dbm = std::to_string(r.dbm);
    EXPECT_NE(root.log().find("FM get freq = 1017, rssi = " + dbm + "\n"), std::string::npos);
    EXPECT_TRUE(row_shows(3, UI_COLOR_GREEN, "耳机已插入!"));
    EXPECT_TRUE(row_shows(4, UI_COLOR_GREEN, "设置接收频率:101.7MHz"));
    EXPECT_TRUE(row_shows(5, UI_COLOR_GREEN, ("当前信号强度:" + dbm + "(dBm)").c_str()));
    if (r.result == RESULT_PASS) {
        // Seventeen characters wrap on this screen: the verdict comes one row further down.
        EXPECT_TRUE(row_shows(6, UI_COLOR_GREEN, "当前信号强度>=-110(dBm)"));
        EXPECT_TRUE(row_shows(8, UI_COLOR_GREEN, "收音机测试通过"));
    } else {
        // One character shorter than the passing line, so it does not wrap and the verdict stays
        // on row 7.
        EXPECT_TRUE(row_shows(6, UI_COLOR_RED, "当前信号强度<-110(dBm)"));
        EXPECT_TRUE(row_shows(7, UI_COLOR_RED, "收音机测试失败"));
    }
    // Holds for both verdicts: a weak reading is still a complete run, powered off at the end like
    // a good one.
    EXPECT_EQ(requests(), kGoodRequests);
    EXPECT_EQ(root.read(std::string(kSide) + "power"), "0\n");
    EXPECT_NE(root.log().find("FM close success !"), std::string::npos);
    EXPECT_EQ(access(root.host("/sim/modules/verrin_fm").c_str(), F_OK), 0) << "module inserted";
}

// The limit is tested from both sides: 0x92 gives 146 - 256 = -110 and passes, 0x91 gives -111 and
// fails. Zero fails although it is above -110, and is reported with the weak-signal line. 0x1FF
// keeps only 0xFF, which is -1.
INSTANTIATE_TEST_SUITE_P(Strengths, FmReadingTest,
                         ::testing::Values(Reading{"0xA6", -90, RESULT_PASS},
                                           Reading{"0x92", -110, RESULT_PASS},
                                           Reading{"0x91", -111, RESULT_FAIL},
                                           Reading{"0", 0, RESULT_FAIL},
                                           // only the lowest byte is the strength
                                           Reading{"0x1FF", -1, RESULT_PASS}),
                         [](const ::testing::TestParamInfo<Reading> &info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // strength is negated to lose its minus sign: 0xA6 becomes
                             // raw_0xA6_90dBm.
                             return "raw_" + std::string(info.param.raw).substr(0, 5) + "_" +
                                    std::to_string(-info.param.dbm) + "dBm";
                         });

TEST_F(FmTest, SimulatorSettingsChangeTheStationAndItsStrength) {
    std::string error;
    // Settings are given in MHz here, unlike the sidecar's tenths: 99.1 reaches the log as 991.
    ASSERT_EQ(sim_set(root.path(), "fm_driver.station", "99.1", &error), 0) << error;
    ASSERT_EQ(sim_set(root.path(), "fm_driver.rssi", "-90", &error), 0) << error;
    EXPECT_EQ(test_fm_start(), RESULT_PASS);
    EXPECT_NE(root.log().find("FM get freq = 991, rssi = -90\n"), std::string::npos);
    EXPECT_TRUE(row_shows(4, UI_COLOR_GREEN, "设置接收频率:99.1MHz"));

    // The strength may be given in dBm or as the raw byte. The station set above stays in force,
    // so this run differs from the first only in its -111.
    ASSERT_EQ(sim_set(root.path(), "fm_driver.rssi", "0x91", &error), 0) << error;
    EXPECT_EQ(test_fm_start(), RESULT_FAIL);
    EXPECT_NE(root.log().find("FM get freq = 991, rssi = -111\n"), std::string::npos);

    ASSERT_EQ(sim_set(root.path(), "fm_driver.station", "none", &error), 0) << error;
    EXPECT_EQ(test_fm_start(), RESULT_FAIL);
    EXPECT_NE(root.log().find("FM seek timeout!"), std::string::npos);

    // Both 120 and 87.4 lie outside the 87.5 to 108 MHz broadcast band.
    for (const char *bad : {"120", "x", "87.4"})
        EXPECT_EQ(sim_set(root.path(), "fm_driver.station", bad, &error), -1) << bad;
    // Refused are a positive strength, one too low for a signed byte, a hex prefix without digits,
    // and a word.
    for (const char *bad : {"5", "-256", "0x", "loud"})
        EXPECT_EQ(sim_set(root.path(), "fm_driver.rssi", bad, &error), -1) << bad;
}

TEST_F(FmTest, OpenThatSucceedsOnItsSecondTryIsUsed) {
    // The value is the number of opens that fail: with 1 the retry gets through, with 2 both tries
    // are used up.
    driver("open_fails", "1");
    EXPECT_EQ(test_fm_start(), RESULT_PASS);
    EXPECT_NE(root.log().find("FM open faile! 11"), std::string::npos);
    // The message with errno belongs to the second failure, so it must be missing when the retry
    // succeeds.
    EXPECT_EQ(root.log().find("FM open faile! errno"), std::string::npos);
    EXPECT_NE(root.log().find("FM open success !"), std::string::npos);
    EXPECT_EQ(requests(), kGoodRequests);
}

TEST_F(FmTest, OpenThatFailsTwiceEndsTheTest) {
    driver("open_fails", "2");
    EXPECT_EQ(test_fm_start(), RESULT_FAIL);
    EXPECT_NE(root.log().find("FM open faile! errno[16] = "), std::string::npos);  // EBUSY
    EXPECT_EQ(requests(), "");
    expect_searching();
}

TEST_F(FmTest, FailingPowerOffAfterAGoodReadingFailsWithoutTheReading) {
    driver("fail-power_off", "1");
    EXPECT_EQ(test_fm_start(), RESULT_FAIL);
    // The reading of -62 is good and reaches the log, yet it is neither drawn nor passed: the
    // results go on the screen only after the power-off has worked.
    EXPECT_NE(root.log().find("FM get freq = 1017, rssi = -62"), std::string::npos);
    EXPECT_NE(root.log().find("FM disable faile!"), std::string::npos);
    expect_searching();
    EXPECT_TRUE(row_empty(5));
    EXPECT_TRUE(row_empty(6));

    // The next run starts from a closed device again.
    unlink(root.host(std::string(kSide) + "fail-power_off").c_str());
    EXPECT_EQ(test_fm_start(), RESULT_PASS);
    // The failed power-off left the device open, and the second run has to close it. Removing the
    // sidecar first lets that run's own power-off succeed.
    EXPECT_NE(root.log().find("FM close the device left open"), std::string::npos);
}

TEST_F(FmTest, PowerOnFailureShowsOnlyTheHeadsetLines) {
    driver("fail-power_on", "1");
    EXPECT_EQ(test_fm_start(), RESULT_FAIL);
    EXPECT_NE(root.log().find("FM enable faile!"), std::string::npos);
    expect_searching();
    EXPECT_TRUE(row_empty(6));
    // No power_off follows a failed power_on, unlike a failure in any of the later steps.
    EXPECT_EQ(requests(), "power_on 1\n");
}

TEST_F(FmTest, MissingDriverFailsAfterTheSecondOpen) {
    unlink(root.host("/system/lib/modules/verrin_fm.ko").c_str());
    EXPECT_EQ(test_fm_start(), RESULT_FAIL);
    EXPECT_NE(root.log().find("FM open faile! 11"), std::string::npos);
    // Without the module file the retry fails too, and the errno tells this case from the busy
    // device above.
    EXPECT_NE(root.log().find("FM open faile! errno[2] = "), std::string::npos);  // ENOENT
}

// The name becomes part of the test's name, where a hyphen is not allowed, so it is kept apart
// from sidecar names such as fail-mute.
struct StepFailure {
    const char *name;
    const char *sidecar;  // written to make the step fail
    const char *value;
    const char *log;
};

class FmStepFailureTest : public FmTest, public ::testing::WithParamInterface<StepFailure> {};

TEST_P(FmStepFailureTest, ShowsWeakSignalAndSwitchesTheReceiverOff) {
    const StepFailure &f = GetParam();
    driver(f.sidecar, f.value);
    EXPECT_EQ(test_fm_start(), RESULT_FAIL);
    EXPECT_NE(root.log().find(f.log), std::string::npos);
    EXPECT_TRUE(row_shows(3, UI_COLOR_GREEN, "耳机已插入!"));
    // The search line is wiped here, while a failed open, power-on or power-off leaves it
    // standing.
    EXPECT_TRUE(row_empty(4));
    EXPECT_TRUE(row_shows(6, UI_COLOR_RED, "弱信号，搜台超时"));
    EXPECT_TRUE(row_shows(7, UI_COLOR_RED, "收音机测试失败"));
    std::string req = requests();
    // "power_off 0" and its newline make 12 characters, so this compares the last request only;
    // what comes before depends on the step that failed.
    EXPECT_EQ(req.substr(req.size() - 12), "power_off 0\n") << req;
    EXPECT_EQ(root.read(std::string(kSide) + "power"), "0\n");
    EXPECT_NE(root.log().find("FM close success !"), std::string::npos);
}

// One entry for each step between power-on and power-off, in the order they run. Those two are
// tested on their own because their failures leave a different screen.
INSTANTIATE_TEST_SUITE_P(
    Steps, FmStepFailureTest,
    ::testing::Values(StepFailure{"mute", "fail-mute", "1", "FM set mute faile!\n"},
                      StepFailure{"no_station", "station", "none", "FM seek timeout!\n"},
                      StepFailure{"tune", "fail-tune", "1", "FM set tune faile!\n"},
                      StepFailure{"unmute", "fail-unmute", "1", "FM set unmute faile!\n"},
                      StepFailure{"rssi", "fail-rssi", "1", "FM get rssi faile!\n"}),
    [](const ::testing::TestParamInfo<StepFailure> &info) { return std::string(info.param.name); });

}  // namespace
