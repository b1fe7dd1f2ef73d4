// The software version and calibration screens: which text lands on which row, compared with
// the same texts drawn on a clean screen, and how the calibration records are cut.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "factorymenu/modem/modem.h"
#include "factorymenu/ui/key_queue.h"
#include "factorymenu/ui/ui.h"
#include "platform/properties.h"
#include "tests/factorymenu/item_run.h"
#include "tests/factorymenu/modem_test_util.h"

namespace {

using Rows = std::vector<std::pair<int, std::string>>;

class ModemScreens : public ::testing::Test {
  protected:
    // Start-up with one channel, the modem answering the two texts as given.
    void start(const std::string &version, const std::string &cali) {
        modem.answer("AT+CGMR", "\r\n" + version + "\r\n\r\nOK\r\n");
        modem.answer("AT+SGMR=0,0,3", "\r\n" + cali + "\r\n\r\nOK\r\n");
        ASSERT_EQ(property_set("ro.modem.w.count", "1"), 0);
        modem_info_thread(nullptr);
        screen = std::make_unique<UiSession>();
        key_queue_push(KEY_POWER);  // the screen stays until any key
    }
    void expect_rows(int first, int last, const Rows &texts) {
        auto shown = screen_rows(first, last);
        auto wanted = reference_rows(first, last, texts);
        for (int r = first; r <= last; r++)
            EXPECT_TRUE(shown[r - first] == wanted[r - first]) << "row " << r;
    }

    ModemRoot modem;
    std::unique_ptr<UiSession> screen;
};

TEST_F(ModemScreens, VersionScreenShowsFourBlocks) {
    ASSERT_EQ(property_set("ro.build.version.release", "4.4.4"), 0);
    ASSERT_EQ(property_set("ro.build.description", "hs-user 4.4.4 KTU84P"), 0);
    modem.root.write("/proc/version", "Linux version 3.10.65\n");
    start("HSM_W16.32", "BIT0:x");
    EXPECT_EQ(show_software_version(), 0);
    EXPECT_EQ(key_queue_count(), 0);
    expect_rows(2, 10,
                {{3, "Android 4.4.4"},
                 {5, "hs-user 4.4.4 KTU84P"},
                 {7, "Linux version 3.10.65"},
                 {9, "HSM_W16.32"}});
}

TEST_F(ModemScreens, VersionScreenWithoutKernelVersionOrProperties) {
    ASSERT_EQ(property_set("ro.build.version.release", ""), 0);
    ASSERT_EQ(property_set("ro.build.description", ""), 0);
    unlink(modem.root.host("/proc/version").c_str());
    start("HSM_W16.32", "BIT0:x");
    EXPECT_EQ(show_software_version(), 0);
    EXPECT_NE(modem.root.log().find("open /proc/version fail!"), std::string::npos);
    // An empty description takes no row of its own, and the kernel block is left out.
    expect_rows(2, 8, {{3, "Android "}, {6, "HSM_W16.32"}});
}

// The calibration text is read once per program, so each case runs in its own test.
class CalibrationScreen : public ModemScreens {
  protected:
    void show(const char *cali) {
        start("V", cali);
        ASSERT_STREQ(modem_get_calibration(), cali);
        EXPECT_EQ(show_calibration_info(), 0);
    }
    std::string log() const { return modem.root.log(); }
};

TEST_F(CalibrationScreen, FinalTestRecordIsOnlyLogged) {
    show("X:a BIT1:b BIT2:Final Test ok");
    expect_rows(2, 5, {{2, "a "}, {3, "b "}});
    EXPECT_NE(log().find("<a >"), std::string::npos);
    EXPECT_NE(log().find("<b >"), std::string::npos);
    EXPECT_NE(log().find("<Final Test ok>"), std::string::npos);
}

TEST_F(CalibrationScreen, TextWithoutColonShowsNothing) {
    show("no records here");
    expect_rows(2, 4, {});
    EXPECT_EQ(log().find("): <"), std::string::npos);  // no segment line
}

TEST_F(CalibrationScreen, LastSegmentRunsToTheEnd) {
    show("X:abc BIT1:tail end");
    expect_rows(2, 4, {{2, "abc "}, {3, "tail end"}});
}

TEST_F(CalibrationScreen, OnlyTheFirstColonOfARecordMarksIt) {
    show("X:a:b BIT1:c");
    expect_rows(2, 4, {{2, "a:b "}, {3, "c"}});
}

TEST_F(CalibrationScreen, DefaultModemShowsEveryRecordButTheFinalTest) {
    ASSERT_EQ(property_set("ro.modem.w.count", "1"), 0);
    modem_info_thread(nullptr);
    screen = std::make_unique<UiSession>();
    key_queue_push(KEY_POWER);
    EXPECT_EQ(show_calibration_info(), 0);
    expect_rows(2, 9,
                {{2, "GSM850 calibrated "},
                 {3, "EGSM900 calibrated "},
                 {4, "DCS1800 calibrated "},
                 {5, "PCS1900 calibrated "},
                 {6, "WCDMA B1 calibrated "},
                 {7, "WCDMA B8 calibrated "}});
    EXPECT_NE(log().find("<Final Test passed>"), std::string::npos);
}

}  // namespace
