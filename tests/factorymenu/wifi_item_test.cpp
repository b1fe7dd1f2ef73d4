// The Wi-Fi item: the result file's parser and the screen layout on hand-made files, and whole
// scans in a fresh root against the simulated driver, supplicant and client, with the
// 110-byte rule, failed scans and a missing configuration.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>
#include <vector>

#include "factorymenu/items/items.h"
#include "factorymenu/items/wifi_item.h"
#include "factorymenu/ui/ui.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/factorymenu/item_run.h"
#include "tests/support/temp_root.h"

namespace {

// Parses hand-made scan result files into a table and lays it out as screen cells, then runs
// complete scans against the simulated handset. The parser cases write the result file themselves
// and need no scan. The scan cases change the simulator's JSON configuration first, start the
// scan, then compare the verdict, the log, the pixels on screen and what is left on disk. Both
// fixtures call wifi_reset before and the scan fixture also after each case, because the scan
// state outlives a single test.
const char kResult[] = "/data/misc/wifi/wifi_test.txt";
const char kHeader[] = "bssid / frequency / signal level / flags / ssid\n";
const char kMac[] = "MAC: 40:45:da:00:12:35\n";

// Fields are separated by tabs, so an empty ssid leaves a trailing tab with nothing behind it,
// which the parser turns into a row of four fields instead of five.
std::string ap_line(const std::string &bssid, const std::string &ssid,
                    const std::string &flags = "[WPA2-PSK-CCMP][ESS]") {
    return bssid + "\t2412\t-61\t" + flags + "\t" + ssid + "\n";
}

// Holds one table across several parses in a case. It starts zeroed because row() stops at a null
// field and a reparse releases the text already held; TearDown releases the last text even when a
// fatal assertion ended the case early.
class WifiParse : public ::testing::Test {
  protected:
    TempRoot root;
    WifiTable table{};
    void SetUp() override { wifi_reset(); }
    void TearDown() override { wifi_table_release(&table); }

    // Row i's fields, joined by "|" ("" for an empty row).
    std::string row(int i) {
        std::string out;
        // Stops at the first null field, so a field behind a gap would not appear in the joined
        // text.
        for (int j = 0; j < WIFI_TABLE_FIELDS && table.field[i][j]; j++)
            out += (j ? "|" : "") + std::string(table.field[i][j]);
        return out;
    }
};

TEST_F(WifiParse, LinesBecomeRowsOfFields) {
    root.write(kResult, std::string(kMac) + kHeader + ap_line("00:11:22:33:44:55", "Line A") +
                            "Selected interface 'wlan0'\n" + "OK\n" +
                            ap_line("a4:56:02:7e:19:c3", "AC/DC lab") + "a/b\n" +
                            ap_line("f0:9f:c2:10:aa:07", "", "[ESS]"));
    ASSERT_EQ(wifi_parse_results(&table), 0);
    const char *expected[WIFI_TABLE_ROWS] = {
        "MAC: 40:45:da:00:12:35",
        "bssid|freq|signal|ssid",  // the tool's header
        "00:11:22:33:44:55|2412|-61|[WPA2-PSK-CCMP][ESS]|Line A",
        "",                                  // "Selected ..." is dropped
        "",                                  // and so is a line of five characters or fewer
        "bssid|freq|signal|ssid",            // an SSID with "/" stands for the header
        "bssid|freq|signal|ssid",            // as does any line with one, however short
        "f0:9f:c2:10:aa:07|2412|-61|[ESS]",  // a hidden network: no SSID field
        "",
        "",
    };
    for (int i = 0; i < WIFI_TABLE_ROWS; i++) EXPECT_EQ(row(i), expected[i]) << i;
    EXPECT_NE(root.log().find("i=2 j=4:Line A"), std::string::npos);
}

TEST_F(WifiParse, OnlyTenLinesAreLookedAtAndAReparseReplacesTheText) {
    std::string text = std::string(kMac) + kHeader;
    // Twelve access points after the MAC and header lines make 14 lines, four more than the table
    // has rows. AP0 lands in row 2, so AP7, with the address ending in 10 + 7 = 17, fills row 9,
    // the last one.
    for (int i = 0; i < 12; i++)
        text += ap_line("00:11:22:33:44:" + std::to_string(10 + i), "AP" + std::to_string(i));
    root.write(kResult, text);
    ASSERT_EQ(wifi_parse_results(&table), 0);
    EXPECT_EQ(row(9), "00:11:22:33:44:17|2412|-61|[WPA2-PSK-CCMP][ESS]|AP7");  // the eighth

    root.write(kResult, std::string(kMac));
    ASSERT_EQ(wifi_parse_results(&table), 0);  // the earlier text is released (leak-checked)
    EXPECT_EQ(row(0), "MAC: 40:45:da:00:12:35");
    EXPECT_EQ(row(1), "");

    // First an empty file, then none at all. The table still holds the MAC row when the empty file
    // is parsed, so that pass also shows that a failed parse clears old rows.
    for (const char *content : {(const char *)"", (const char *)nullptr}) {
        if (content)
            root.write(kResult, content);
        else
            unlink(root.host(kResult).c_str());
        EXPECT_EQ(wifi_parse_results(&table), -1);
        EXPECT_EQ(row(0), "");
    }
}

TEST_F(WifiParse, LayoutShowsTwoRowsPerAccessPointAndNeverTheFlags) {
    root.write(kResult, std::string(kMac) + kHeader + ap_line("00:11:22:33:44:55", "Line A") +
                            ap_line("a4:56:02:7e:19:c3", "QA"));
    ASSERT_EQ(wifi_parse_results(&table), 0);
    WifiCell cells[32];
    // The 2 is the first screen row. The MAC and header rows take one screen row each, 2 and 3;
    // each access point then takes two, so table row 2 goes to 4 and 5 and table row 3 to 6 and 7.
    int n = wifi_layout(table, 2, cells, 32);
    std::vector<std::string> got;
    for (int k = 0; k < n; k++)
        got.push_back(std::to_string(cells[k].table_row) + "@" + std::to_string(cells[k].row) +
                      "," + std::to_string(cells[k].column) + ":" + cells[k].text);
    EXPECT_EQ(got, (std::vector<std::string>{
                       "0@2,1:MAC: 40:45:da:00:12:35",
                       "1@3,1:bssid",
                       "1@3,8:freq",
                       "1@3,14:signal",
                       "1@3,22:ssid",
                       "2@4,1:00:11:22:33:44:55",
                       "2@4,19:2412",
                       "2@5,1:-61",
                       "2@5,5:Line A",
                       "3@6,1:a4:56:02:7e:19:c3",
                       "3@6,19:2412",
                       "3@7,1:-61",
                       "3@7,5:QA",
                   }));
}

// The members are public because the capture-free lambdas in the failure cases call configure
// through a WifiScan pointer, which protected access would not allow from a derived test class.
class WifiScan : public ::testing::Test {
  public:
    TempRoot root;
    UiSession screen;
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no pixel is checked
        // without a screen.
        ASSERT_NE(fb_back_buffer(), nullptr);
        wifi_reset();  // no scan yet, whatever an earlier case scanned
        wifi_set_pauses({300, 200});
        configure({{"scan_ms", 50}});
    }
    void TearDown() override { wifi_reset(); }

    // A merge patch keeps the settings it does not name, so scan_ms stays at 50 through later
    // calls, but it replaces an array as a whole: a new access_points list drops the earlier one.
    void configure(const nlohmann::json &change) {
        nlohmann::json cfg = nlohmann::json::parse(root.read("/sim/wifi.json"));
        cfg.merge_patch(change);
        root.write("/sim/wifi.json", cfg.dump());
    }
    // The log grows through the whole case, so a case with several scans has to compare counts
    // from before and after.
    int scans_asked() { return count_of(root.log(), "Control interface command 'SCAN'"); }
    // Everything the scan brought up has gone again.
    void expect_torn_down() {
        EXPECT_EQ(access(root.host(kResult).c_str(), F_OK), -1);
        EXPECT_EQ(access(root.host("/sim/modules/quorvinwl").c_str(), F_OK), -1);
        // The socket is polled, unlike the two files above, because the supplicant may still be
        // ending when the scan call returns.
        EXPECT_TRUE(wait_until([&] {
            return access(root.host("/data/misc/wifi/sockets/wlan0").c_str(), F_OK) != 0;
        })) << "the supplicant still runs";
    }
    // Half the text rows of an 854-pixel screen with 35-pixel rows: 854 / 70 gives row 12, where
    // the verdict message is drawn.
    const int mid_row = 854 / 70;
};

TEST_F(WifiScan, ScanOfTheDefaultHandsetPassesAndShowsTheTable) {
    EXPECT_EQ(wifi_result(), RESULT_FAIL);  // no scan yet
    EXPECT_EQ(test_wifi_start(), RESULT_PASS);
    EXPECT_EQ(wifi_scan_state(), 1);
    EXPECT_EQ(wifi_result(), RESULT_PASS);
    EXPECT_EQ(scans_asked(), 1);
    expect_torn_down();
    std::string log = root.log();
    EXPECT_NE(log.find("i=4 j=4:Guest"), std::string::npos) << log;
    // Rows coloured by table row: red MAC, blue header, then green, red, blue access points.
    EXPECT_GT(row_pixels(root, 2, kRed), 0);
    EXPECT_GT(row_pixels(root, 4, kGreen), 0);
    EXPECT_GT(row_pixels(root, 5, kGreen), 0);
    EXPECT_GT(row_pixels(root, 6, kRed), 0);
    EXPECT_GT(row_pixels(root, mid_row, kWhite), 0);  // "WIFI PASS..."
    EXPECT_EQ(screen_pixel(root, 5, 5), kBar);
}

TEST_F(WifiScan, ResultsOfAtMost110BytesDoNotCount) {
    // A result file of exactly 110 bytes, then one of 111.
    std::string fixed = std::string(kMac) + kHeader + ap_line("00:11:22:33:44:55", "", "[ESS]");
    for (int extra : {0, 1}) {
        SCOPED_TRACE(extra);
        // The fixed part is 23 + 48 + 34 = 105 bytes, so the SSID gets five characters for a file
        // of 110 bytes and six for 111.
        std::string ssid(110 - fixed.size() + (size_t)extra, 'x');
        configure({{"access_points",
                    {{{"bssid", "00:11:22:33:44:55"},
                      {"frequency", 2412},
                      {"signal", -61},
                      {"flags", "[ESS]"},
                      {"ssid", ssid}}}}});
        int before = scans_asked();
        // The call returns 0 for both sizes; only wifi_result tells them apart.
        EXPECT_EQ(eng_wifi_scan_start(), 0);
        EXPECT_EQ(wifi_result(), extra ? RESULT_PASS : RESULT_FAIL);
        // A result that is too short is asked for again, five scans in all, while the 111-byte one
        // is accepted after the first.
        EXPECT_EQ(scans_asked() - before, extra ? 1 : 5);
        expect_torn_down();
    }
    EXPECT_EQ(count_of(root.log(), "MMI wifi error: no result!"), 1);
}

TEST_F(WifiScan, FailedScansShowTheErrorAndFail) {
    // The cases share one root and run in order, so the second still has the empty access point
    // list of the first.
    struct Case {
        const char *name;
        void (*prepare)(const TempRoot &, WifiScan *);
        const char *logged;
    } cases[] = {
        {"no access point in range",
         [](const TempRoot &, WifiScan *t) {
             t->configure({{"access_points", nlohmann::json::array()}});
         },
         "MMI wifi error: no result!"},
        {"no configuration to copy",
         [](const TempRoot &r, WifiScan *) {
             // Both the system file and the one in the data directory go, so no earlier copy can
             // stand in for the missing source.
             unlink(r.host("/system/etc/wifi/wpa_supplicant.conf").c_str());
             unlink(r.host("/data/misc/wifi/wpa_supplicant.conf").c_str());
         },
         "Wifi cfg file err"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare(root, this);
        // Only text logged from here on is searched, since both cases log the same closing errors
        // and the first would otherwise satisfy the second.
        size_t before = root.log().size();
        EXPECT_EQ(test_wifi_start(), RESULT_FAIL);
        EXPECT_EQ(wifi_scan_state(), -1);
        std::string log = root.log().substr(before);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_NE(log.find("MMI:eng_wifi_test fail!"), std::string::npos);
        EXPECT_NE(log.find("MMI wifi: system fun error!"), std::string::npos);
        EXPECT_GT(row_pixels(root, mid_row, kWhite), 0);  // "WIFI Test Error!!"
        EXPECT_EQ(row_pixels(root, 4, kGreen), 0);        // no table
        expect_torn_down();
    }
}

}  // namespace
