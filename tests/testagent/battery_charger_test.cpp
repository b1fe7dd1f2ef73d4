// Battery and charger access on the power-supply files of a fresh root: the averaged real-time
// current, the fuel gauge, the order of the two in batStatus, and the charge switch's bytes.
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "testagent/devices/battery.h"
#include "tests/testagent/agent_test_util.h"

namespace {

// Drives the battery and charger functions against power-supply files in a temporary root and
// judges them by their result, the bytes they leave in the files and their lines in the simulated
// main log. The two setters replace a file's content before a call, so a case decides what the
// code under test reads. The log keeps growing within a test, so a case that must not see earlier
// lines empties it first.
class BatteryTest : public ::testing::Test {
  protected:
    void set_current(const std::string &value) { root.write(BAT_REAL_TIME_CURRENT_PATH, value); }
    void set_fgu(const std::string &value) { root.write(BAT_FGU_CURRENT_PATH, value); }
    TempRoot root;
};

TEST_F(BatteryTest, TheAverageOfTwentyReadingsMustBeAboveFifty) {
    const struct {
        const char *reading;
        int result;
        const char *error;  // nullptr: none
    } cases[] = {
        {"60\n", 0, nullptr},
        {"50\n", -1, "batGetRealTimeCurrent(): curr = 50, min = 50"},
        {"-120\n", -1, "batGetRealTimeCurrent(): curr = -120, min = 50"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reading);
        // Emptied for each case so that the count of 20 below covers this call alone.
        root.write("/sim/log/main.log", "");
        set_current(c.reading);
        // The limit is strict: twenty readings of 50 sum to 1000 and average 50, which is not
        // above the minimum, so the result is -1.
        EXPECT_EQ(batGetRealTimeCurrent(), c.result);
        std::string log = root.log();
        EXPECT_EQ(count_of(log, "RealTimeCurrent buf = "), 20);
        // The log shows the sum before the division: 60 gives 1200 and -120 gives -2400.
        long sum = 20 * atol(c.reading);
        EXPECT_NE(log.find("curr = " + std::to_string(sum) + ",num = 20"), std::string::npos);
        if (c.error) {
            EXPECT_NE(log.find(c.error), std::string::npos) << log;
        }
        // The closing trace line is expected for -1 too, because a low average is still a
        // completed measurement.
        EXPECT_NE(log.find("[ batGetRealTimeCurrent -- ]"), std::string::npos);
    }
}

TEST_F(BatteryTest, AnUnreadableCurrentEndsTheSamplingAndStillDividesByTwenty) {
    // A folder opens but cannot be read: the first sample already fails.
    ASSERT_EQ(unlink(root.host(BAT_REAL_TIME_CURRENT_PATH).c_str()), 0);
    ASSERT_EQ(mkdir(root.host(BAT_REAL_TIME_CURRENT_PATH).c_str(), 0755), 0);
    EXPECT_EQ(batGetRealTimeCurrent(), -1);
    std::string log = root.log();
    EXPECT_NE(log.find("read RealTimeCurrent error: "), std::string::npos);
    // The divisor stays 20 although no sample was added, so the average is 0 and falls below the
    // minimum.
    EXPECT_NE(log.find("curr = 0,num = 20"), std::string::npos);
    EXPECT_NE(log.find("curr = 0, min = 50"), std::string::npos);
}

TEST_F(BatteryTest, MissingFilesFailWithTheirOpenError) {
    ASSERT_EQ(unlink(root.host(BAT_REAL_TIME_CURRENT_PATH).c_str()), 0);
    ASSERT_EQ(unlink(root.host(BAT_FGU_CURRENT_PATH).c_str()), 0);
    ASSERT_EQ(unlink(root.host(BAT_STOP_CHARGE_PATH).c_str()), 0);
    EXPECT_EQ(batGetRealTimeCurrent(), -1);
    EXPECT_EQ(batGetFGUCurrent(), -1);
    EXPECT_EQ(batEnableCharger(1), -1);
    std::string log = root.log();
    for (const char *path :
         {BAT_REAL_TIME_CURRENT_PATH, BAT_FGU_CURRENT_PATH, BAT_STOP_CHARGE_PATH})
        EXPECT_NE(log.find(std::string("open '") + path + "' error: No such file"),
                  std::string::npos)
            << path;
    // A failed open returns before the closing trace line is written.
    EXPECT_EQ(log.find("[ batEnableCharger -- ]"), std::string::npos);
}

TEST_F(BatteryTest, TheFuelGaugeMustReadOneOrMore) {
    const struct {
        const char *reading;
        int result;
    } cases[] = {{"0\n", -1}, {"1\n", 0}, {"-110\n", -1}, {"junk", -1}};
    for (const auto &c : cases) {
        set_fgu(c.reading);
        EXPECT_EQ(batGetFGUCurrent(), c.result) << c.reading;
    }
    // The log holds all four cases, but 0 and -110 cannot match this text, so it comes from the
    // passing reading.
    EXPECT_NE(root.log().find("batGetFGUCurrent(): fgu_current = 1"), std::string::npos);
}

TEST_F(BatteryTest, StatusFallsBackToTheFuelGaugeOnlyWhenTheCurrentFails) {
    set_current("10\n");
    set_fgu("5\n");
    EXPECT_EQ(batStatus(), 0);
    EXPECT_NE(root.log().find("fgu_current = 5"), std::string::npos);

    root.write("/sim/log/main.log", "");
    set_current("60\n");
    // The gauge would fail with 0, so a status of 0 can only come from the current.
    set_fgu("0\n");
    EXPECT_EQ(batStatus(), 0);
    EXPECT_EQ(root.log().find("batGetFGUCurrent"), std::string::npos) << "the gauge is not read";

    // The gauge still holds 0 from above, so now both sources fail.
    set_current("10\n");
    EXPECT_EQ(batStatus(), -1);
}

TEST_F(BatteryTest, TheSwitchGetsTheStopCharacterAndAZeroByte) {
    EXPECT_EQ(batEnableCharger(0), 0);
    // The file is inverted against the argument: 0 stores the character 1 and 1 stores the
    // character 0. The explicit length of 2 keeps the zero byte in the expected string, which
    // would otherwise end before it.
    EXPECT_EQ(root.read(BAT_STOP_CHARGE_PATH).substr(0, 2), std::string("1\0", 2));
    EXPECT_EQ(batEnableCharger(1), 0);
    EXPECT_EQ(root.read(BAT_STOP_CHARGE_PATH).substr(0, 2), std::string("0\0", 2));
    EXPECT_EQ(count_of(root.log(), "[ batEnableCharger -- ]"), 2);
}

}  // namespace
