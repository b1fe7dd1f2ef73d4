// The real factorymenu in a simulated handset, driven only by key presses on the simulated
// keys: the start-up, the root menu, the single-item menu, the key test, the stored verdicts
// and the power-off. Each step waits for the screen to show its outcome before the next key,
// as an operator would.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

const int kMenuTop = 2;

long dir_bytes(const std::string &dir) {
    long total = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            struct stat st;
            if (e->d_name[0] != '.' && stat((dir + "/" + e->d_name).c_str(), &st) == 0)
                total += st.st_size;
        }
        closedir(d);
    }
    return total;
}
const int kRootRows = 6, kPhoneRows = 16;

class MenuE2eTest : public ServedHandsetTest<> {
  protected:
    int width() { return (int)fb_sidecar(root, "xres"); }
    // The right end of a row shows the bar colour without any text over it.
    Rgb row_edge(int row) { return screen_pixel(root, width() - 3, row * 35 + 10); }
    // A menu of `rows` entries with entry `selected` highlighted is on the display.
    bool menu_shown(int rows, int selected) {
        if (screen_pixel(root, width() - 3, 5) != kBar) return false;
        if (screen_pixel(root, width() - 3, (kMenuTop + rows) * 35 + 17) != kWhite) return false;
        for (int i = 0; i < rows; i++)
            if ((row_edge(kMenuTop + i) == kHighlight) != (i == selected)) return false;
        return true;
    }
    void expect_menu(int rows, int selected) {
        EXPECT_TRUE(wait_until([&] { return menu_shown(rows, selected); }))
            << "expected a menu of " << rows << " rows on row " << selected << "\n"
            << root.log();
    }
};

TEST_F(MenuE2eTest, KeyTestFromTheSingleItemMenuIsStoredAndPowerOffEndsTheProgram) {
    ChildProcess menu({FACTORYMENU_BIN}, {"HANDSET_ROOT=" + root.path()});
    ASSERT_TRUE(root.wait_for_log("==== factory test start ====")) << menu.errors();
    expect_menu(kRootRows, 0);
    std::string log = root.log();
    for (int i = 0; i < 15; i++)
        EXPECT_NE(log.find("<" + std::to_string(i) + ">-"), std::string::npos) << i;
    EXPECT_NE(log.find("<1>-TEST_KEY,0"), std::string::npos);
    EXPECT_NE(log.find("creat thread ok"), std::string::npos);

    // The back key does nothing at the root.
    key("back");
    ASSERT_TRUE(root.wait_for_log("GO_BACK"));
    key("volumedown");
    expect_menu(kRootRows, 1);
    key("power");
    expect_menu(kPhoneRows, 0);

    // "< 返回" (up from the first row wraps to it) leaves the single-item menu...
    key("volumeup");
    expect_menu(kPhoneRows, 15);
    key("power");
    expect_menu(kRootRows, 1);
    // ...and the menu opens on its first row again.
    key("power");
    expect_menu(kPhoneRows, 0);

    key("volumedown");
    expect_menu(kPhoneRows, 1);
    key("power");
    ASSERT_TRUE(root.wait_for_log("[test_key_start]: start"));
    // One key at a time: a tap on a virtual key empties the key queue.
    const struct {
        const char *name;
        int code;
    } keys[] = {{"volumedown", 114}, {"volumeup", 115}, {"power", 116},
                {"menu", 139},       {"back", 158},     {"home", 172}};
    for (const auto &k : keys) {
        key(k.name);
        ASSERT_TRUE(root.wait_for_log("[test_key_start]:key = " + std::to_string(k.code)))
            << k.name;
    }
    ASSERT_TRUE(root.wait_for_log("[show_phone_test_menu] result=2, value=0")) << root.log();
    // Back in the menu on the item that ran, with the verdict stored.
    expect_menu(kPhoneRows, 1);
    std::vector<DbRow> rows = db_rows(root);
    ASSERT_EQ(rows.size(), 15u);
    for (const DbRow &r : rows) EXPECT_EQ(r.value, r.name == "TEST_KEY" ? "2" : "0") << r;

    // The back key leaves the single-item menu; the root menu kept its choice.
    key("back");
    expect_menu(kRootRows, 1);
    for (int i = 0; i < 4; i++) key("volumedown");
    expect_menu(kRootRows, 5);
    key("power");
    EXPECT_EQ(menu.wait(5000), 0);
    EXPECT_EQ(root.read("/sim/power/state"), "off\n");
    EXPECT_NE(root.log().find("[show_root_menu] select menu = << 关闭手机>"), std::string::npos);
}

TEST_F(MenuE2eTest, CoprocessorStreamIsCapturedWhileTheProgramRuns) {
    ChildProcess menu({FACTORYMENU_BIN}, {"HANDSET_ROOT=" + root.path()});
    ASSERT_TRUE(root.wait_for_log("Init cp2 state is 'enable'.")) << root.log();
    std::string dir = "/data/slog/factorytestlog";
    EXPECT_TRUE(wait_until([&] { return dir_bytes(root.host(dir)) > 0; }));
    EXPECT_NE(root.log().find("the log file name is : /data/slog/factorytestlog/mmi_cp2-20"),
              std::string::npos);
    // Up from the first row wraps to "< 关闭手机": the program ends as the handset goes dark.
    expect_menu(kRootRows, 0);
    key("volumeup");
    expect_menu(kRootRows, 5);
    key("power");
    EXPECT_EQ(menu.wait(5000), 0);
}

}  // namespace
