// The menu engine: drawing of the title, rows, highlight and separator; selection moves and
// wrap-around; the operator's keys through ui_get_menu_selection; the menu without a screen.
#include <linux/input.h>
#include <string>
#include <vector>

#include "tests/factorymenu/item_run.h"
#include "tests/factorymenu/ui_test_fixture.h"

namespace {

// The list ends with nullptr, which is how the engine finds its end. The title takes text rows 0
// and 1, so entries 0, 1 and 2 stand in rows 2, 3 and 4, each 35 pixels high, and the separator in
// row 5.
const char *const kEntries[] = {"- One", "- Two", "- Three", nullptr};

// A plain function without arguments, so that ItemRun can run the menu on its own as it does a
// test item.
int choose_in_a_root_menu() {
    return ui_get_menu_selection("Menu", kEntries, 1, 0);
}

// Every case starts with a screen and visible text. Hidden text would leave only the background
// and turn each key into NO_ACTION.
class MenuTest : public UiTest {
  protected:
    void SetUp() override {
        init_screen();
        ui_set_text_visible(1);
    }
    // Runs ui_get_menu_selection on another thread, feeds it keys once it waits, and
    // returns its result.
    int choose(const std::vector<int> &keys, int root_menu, int initial,
               const char *const *entries = kEntries) {
        // -100 is neither an entry nor the -1 of a menu left by the back key, so a result that was
        // not stored cannot pass for a real one.
        std::atomic<int> chosen{-100};
        // Keys queued before the menu waits are dropped, so none may be pushed until start_waiting
        // has returned.
        std::thread t = start_waiting(
            [&] { chosen = ui_get_menu_selection("Menu", entries, root_menu, initial); });
        for (int k : keys) key_queue_push(k);
        t.join();
        return chosen;
    }
};

// The pixels at x 479 lie right of the short texts, so they show the fill of a bar or the
// background and not a glyph.
TEST_F(MenuTest, DrawsTitleRowsHighlightAndSeparator) {
    const int half = fb_active_half();
    EXPECT_EQ(ui_start_menu("\xE6\xB5\x8B\xE8\xAF\x95", kEntries, 1), 1);
    EXPECT_NE(fb_active_half(), half) << "the menu is presented";
    EXPECT_EQ(pixel(479, 0), RGB_BAR);
    EXPECT_GT(count(0, 0, 480, 70, RGB_BAR_TEXT), 0);
    // Row 3 is selected: the bar runs from y 105 to 140, one line into row 4.
    EXPECT_EQ(pixel(479, 104), RGB_BACKGROUND);
    EXPECT_EQ(pixel(479, 105), RGB_HIGHLIGHT);
    EXPECT_EQ(pixel(479, 140), RGB_HIGHLIGHT);
    EXPECT_EQ(pixel(479, 141), RGB_BACKGROUND);
    EXPECT_GT(row_ink(3, 0, 480, RGB_SELECTED_TEXT), 0);
    EXPECT_EQ(row_ink(3, 0, 480, RGB_WHITE), 0);
    EXPECT_GT(row_ink(2, 0, 480, RGB_WHITE), 0);
    // Row 4 starts at y 140, a line that the highlight bar still covers, so the search for the
    // unselected entry's ink starts at 142.
    EXPECT_GT(count(0, 4 * 35 + 2, 480, 5 * 35, RGB_WHITE), 0);
    // The separator: two lines in row 5, the row after the last entry.
    EXPECT_EQ(pixel(479, 5 * 35 + 15), RGB_BACKGROUND);
    EXPECT_EQ(pixel(479, 5 * 35 + 16), RGB_WHITE);
    EXPECT_EQ(pixel(0, 5 * 35 + 17), RGB_WHITE);
    EXPECT_EQ(pixel(479, 5 * 35 + 18), RGB_BACKGROUND);
    // The display shows the same frame.
    EXPECT_EQ(DisplayFrame(root, fb_active_half()).raw(479, 105), RGB_HIGHLIGHT);
    // The two halves lie one above the other in the framebuffer: half 0 is shown at y offset 0,
    // half 1 at 854.
    EXPECT_EQ(root.yoffset(), std::to_string(fb_active_half() * 854));
}

TEST_F(MenuTest, HiddenTextShowsOnlyTheBackground) {
    ui_set_text_visible(0);
    EXPECT_EQ(ui_text_visible(), 0);
    ui_start_menu("Menu", kEntries, 0);
    EXPECT_EQ(count(0, 0, 480, 854, RGB_BACKGROUND), 480 * 854);
    EXPECT_NE(root.log().find("ui_text_visible 0"), std::string::npos);
    EXPECT_EQ(device_handle_key(KEY_POWER, 0), NO_ACTION);
}

// Requests one step outside the three entries wrap: -1 becomes 2 and 3 becomes 0. Presenting a
// frame switches the active half, so an unchanged half proves that nothing was redrawn.
TEST_F(MenuTest, SelectionWrapsAndRedrawsOnlyOnChange) {
    EXPECT_EQ(ui_start_menu("Menu", kEntries, 0), 0);
    EXPECT_EQ(ui_update_menu(-1), 2);
    EXPECT_EQ(pixel(479, 4 * 35), RGB_HIGHLIGHT);
    EXPECT_EQ(ui_update_menu(3), 0);
    EXPECT_EQ(ui_update_menu(1), 1);
    const int half = fb_active_half();
    EXPECT_EQ(ui_update_menu(1), 1);
    EXPECT_EQ(fb_active_half(), half) << "the same selection is not redrawn";
    // The log holds the selection as requested, before it wraps to 0.
    EXPECT_NE(root.log().find("ui_update_menu: 3"), std::string::npos);

    ui_end_menu();
    EXPECT_EQ(count(0, 0, 480, 854, RGB_BACKGROUND), 480 * 854);
    EXPECT_EQ(ui_update_menu(7), 7) << "without a menu the request comes back unchanged";
}

// An initial selection of -1 does not wrap to the last entry as it does in ui_update_menu; it
// falls back to 0 like one that is too large.
TEST_F(MenuTest, InitialSelectionOutsideTheEntriesOpensOnTheFirst) {
    for (int initial : {-1, 3, 99}) EXPECT_EQ(ui_start_menu("Menu", kEntries, initial), 0);
    EXPECT_EQ(ui_start_menu("Menu", kEntries, 2), 2);
}

// The screen has 24 text rows and the title takes two, so entries 0 to 21 remain. Entry 25 is in
// the array but was dropped, hence the start on 0, and wrapping follows the 22 kept entries: 22
// goes to 0 and -1 to 21.
TEST_F(MenuTest, EntriesBelowTheLastRowAreDropped) {
    std::vector<std::string> names;
    std::vector<const char *> entries;
    for (int i = 0; i < 30; i++) names.push_back("- Entry " + std::to_string(i));
    // The pointers are taken only after names has its final size, because a growing vector moves
    // its strings and would leave them dangling.
    for (const auto &n : names) entries.push_back(n.c_str());
    entries.push_back(nullptr);
    EXPECT_EQ(ui_start_menu("Menu", entries.data(), 25), 0);  // 22 fit below the title
    EXPECT_EQ(ui_update_menu(21), 21);
    EXPECT_EQ(ui_update_menu(22), 0);
    EXPECT_EQ(ui_update_menu(-1), 21);
}

std::string repeated(const char *text, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += text;
    return out;
}

TEST_F(MenuTest, TitlesAndEntriesAreWholeWhereTheyFitTheScreen) {
    // ASCII cells are 18 pixels wide, Chinese ones 29. " Quorvin" takes 144 pixels, so the
    // title's last Chinese character, 式, lies at 289 to 318; "- 后置摄像头+闪光" takes 257,
    // so 灯 ends the entry at 257 to 286. Both are far from the edge of the screen.
    const char *entries[] = {"- 后置摄像头+闪光灯", nullptr};
    ui_start_menu(" Quorvin工厂测试模式 ", entries, 0);
    EXPECT_GT(count(289, 0, 318, 70, RGB_BAR_TEXT), 0) << "式 is drawn";
    EXPECT_GT(row_ink(2, 257, 286, RGB_SELECTED_TEXT), 0) << "灯 is drawn";
    EXPECT_EQ(row_ink(2, 286, 480, RGB_SELECTED_TEXT), 0);
}

TEST_F(MenuTest, TextsWiderThanTheScreenAreCutAfterTheLastWholeCharacter) {
    // Twenty 中 need 580 pixels: sixteen (464) fit on 480, and no part of the seventeenth.
    const std::string zhong = repeated("\xE4\xB8\xAD", 20);
    const char *entries[] = {zhong.c_str(), nullptr};
    ui_start_menu(zhong.c_str(), entries, 0);
    EXPECT_GT(row_ink(2, 15 * 29, 16 * 29, RGB_SELECTED_TEXT), 0);
    // The sixteenth character ends at 16 * 29 = 464. The 16 pixels left over are too narrow for
    // another one and must stay free of ink.
    EXPECT_EQ(row_ink(2, 16 * 29, 480, RGB_SELECTED_TEXT), 0);
    EXPECT_GT(count(15 * 29, 0, 16 * 29, 70, RGB_BAR_TEXT), 0);
    EXPECT_EQ(count(16 * 29, 0, 480, 70, RGB_BAR_TEXT), 0);
}

TEST_F(MenuTest, WideScreenTitleIsCutOnlyAtTheScreensEdge) {
    // This replaces the 480 pixel screen from SetUp, and the text is made visible again for the
    // new one.
    init_screen(1200, 854);
    ui_set_text_visible(1);
    // Fifty 中 need 1450 pixels: forty-one (1189) fit.
    const std::string title = repeated("\xE4\xB8\xAD", 50);
    ui_start_menu(title.c_str(), kEntries, 0);
    EXPECT_GT(count(40 * 29, 0, 41 * 29, 70, RGB_BAR_TEXT), 0) << "forty-one whole characters";
    EXPECT_EQ(count(41 * 29, 0, 1200, 70, RGB_BAR_TEXT), 0);
}

TEST_F(MenuTest, NoticeIsARedLineInTheBottomBandOfEveryMenu) {
    const uint32_t kRed = 0xFF0000;
    ui_start_menu("Menu", kEntries, 0);
    EXPECT_EQ(count(0, 784, 480, 854, RGB_BACKGROUND), 480 * 70) << "no band without a notice";
    ui_set_menu_notice("结果未保存!");
    // The menu on the display shows it at once, and so does every menu after it.
    EXPECT_EQ(DisplayFrame(root, fb_active_half()).raw(479, 790), RGB_BAR);
    ui_start_menu("Other", kEntries, 1);
    EXPECT_EQ(pixel(479, 784), RGB_BAR);
    EXPECT_EQ(pixel(479, 853), RGB_BAR);
    EXPECT_GT(count(0, 784, 480, 854, kRed), 0);
    EXPECT_EQ(count(0, 0, 480, 784, kRed), 0);
    // Test screens are the items' own.
    ui_end_menu();
    // The notice is still set here, yet ending the menu leaves a bare background. It belongs to
    // menus only, and nullptr takes it away.
    EXPECT_EQ(count(0, 0, 480, 854, RGB_BACKGROUND), 480 * 854);
    ui_set_menu_notice(nullptr);
    ui_start_menu("Menu", kEntries, 0);
    EXPECT_EQ(count(0, 784, 480, 854, RGB_BACKGROUND), 480 * 70);
}

TEST_F(MenuTest, KeyMapping) {
    struct {
        // The action is the one expected while text is visible. With hidden text each of these
        // keys must give NO_ACTION, so that nobody operates a menu that cannot be seen.
        int key, action;
    } cases[] = {{KEY_VOLUMEDOWN, HIGHLIGHT_DOWN},
                 {KEY_VOLUMEUP, HIGHLIGHT_UP},
                 {KEY_POWER, SELECT_ITEM},
                 {KEY_BACK, GO_BACK},
                 {KEY_MENU, NO_ACTION},
                 {KEY_HOMEPAGE, NO_ACTION},
                 {KEY_DOWN, NO_ACTION},
                 {KEY_RESERVED, NO_ACTION}};
    for (auto c : cases) {
        EXPECT_EQ(device_handle_key(c.key, 1), c.action) << c.key;
        EXPECT_EQ(device_handle_key(c.key, 0), NO_ACTION) << c.key;
    }
}

// One run of a menu over kEntries. The name also becomes the end of the test's name, so it must be
// unique and made of letters, digits or underscores.
struct ChoiceCase {
    const char *name;
    std::vector<int> keys;
    // With root_menu set, the back key is ignored; otherwise it ends the menu with -1. In other
    // cases chosen is the index of the selected entry.
    int root_menu, initial, chosen;
};
// DownWrapsToFirst, for example, goes 0, 1, 2 and then from 3 back to 0 before power selects.
// KEY_UP and KEY_DOWN are not the volume keys and move nothing.
const ChoiceCase kChoices[] = {
    {"Select", {KEY_POWER}, 0, 1, 1},
    {"DownDownSelect", {KEY_VOLUMEDOWN, KEY_VOLUMEDOWN, KEY_POWER}, 0, 0, 2},
    {"UpWrapsToLast", {KEY_VOLUMEUP, KEY_POWER}, 0, 0, 2},
    {"DownWrapsToFirst", {KEY_VOLUMEDOWN, KEY_VOLUMEDOWN, KEY_VOLUMEDOWN, KEY_POWER}, 0, 0, 0},
    {"BackLeaves", {KEY_VOLUMEDOWN, KEY_BACK}, 0, 0, -1},
    {"BackIgnoredInRoot", {KEY_BACK, KEY_VOLUMEDOWN, KEY_POWER}, 1, 0, 1},
    {"OtherKeysDoNothing", {KEY_ESC, KEY_MENU, KEY_HOMEPAGE, KEY_UP, KEY_DOWN, KEY_POWER}, 0, 0, 0},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ChoiceCase. Failures then show the name instead of raw bytes.
void PrintTo(const ChoiceCase &c, std::ostream *os) {
    *os << c.name;
}

class MenuChoices : public MenuTest, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(MenuChoices, FollowTheKeys) {
    const ChoiceCase &c = GetParam();
    EXPECT_EQ(choose(c.keys, c.root_menu, c.initial), c.chosen);
    EXPECT_EQ(count(0, 0, 480, 854, RGB_BACKGROUND), 480 * 854) << "the menu ends";
}

INSTANTIATE_TEST_SUITE_P(Menu, MenuChoices, testing::ValuesIn(kChoices),
                         [](const testing::TestParamInfo<ChoiceCase> &i) {
                             return std::string(i.param.name);
                         });

TEST_F(MenuTest, KeysBeforeTheMenuAreDroppedAndEveryStepIsLogged) {
    // If this key survived, the menu would return entry 0 at once instead of 1.
    key_queue_push(KEY_POWER);
    // Down moves to entry 1, escape does nothing, back is ignored in a root menu, and power
    // selects. In the log these keys appear as 114, 1, 158 and 116.
    EXPECT_EQ(choose({KEY_VOLUMEDOWN, KEY_ESC, KEY_BACK, KEY_POWER}, 1, 0), 1);
    const char *lines[] = {"ui_wait_key is 114",    "device_handle_key -3",
                           "HIGHLIGHT_DOWN",        "ui_update_menu: 1",
                           "ui_wait_key is 1",      "NO_ACTION",
                           "device_handle_key -5",  "GO_BACK",
                           "SELECT_ITEM",           "ui_text_visible 1",
                           "[ui_wait_key]: key=116"};
    std::string log = root.log();
    for (const char *l : lines) EXPECT_NE(log.find(l), std::string::npos) << l << "\n" << log;
    // The first and the last match are the same, so the line does not occur twice: of the two
    // power keys only the later one reached the menu.
    EXPECT_EQ(log.find("ui_wait_key is 116\n"), log.rfind("ui_wait_key is 116\n"));
}

TEST(MenuWithoutScreen, StillRunsAndDrawsNothing) {
    HandMadeRoot root;  // no framebuffer at all
    // The capture has to start before UiSession exists, because its constructor opens the screen
    // and reports the failure.
    testing::internal::CaptureStderr();
    UiSession screen;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot open fb0"), std::string::npos) << err;
    EXPECT_EQ(ui_text_rows(), 0);
    EXPECT_EQ(ui_text_cols(), 0);
    ui_set_text_visible(1);
    ui_clear_screen();
    ui_draw_title("x");
    ui_draw_softkeys("a", "b", "c");
    // With zero columns the text must still be used up and the call must return a row further
    // down, for ASCII and for wide characters alike.
    EXPECT_GT(ui_print_at(0, 0, "some text"), 0);
    EXPECT_GT(ui_print_at(0, 0, "\xE4\xB8\xAD"), 0);
    // The initial selection is 2 here and 0 in choose_in_a_root_menu, yet the result below builds
    // on the same value. Without a screen the requested entry does not matter.
    int shown = ui_start_menu("Menu", kEntries, 2);
    ItemRun menu(choose_in_a_root_menu);
    ASSERT_TRUE(menu.waits_for_key());
    key_queue_push(KEY_VOLUMEDOWN);
    key_queue_push(KEY_POWER);
    // No menu is shown, so the engine's own count moves on unchecked.
    EXPECT_EQ(menu.result(), shown + 1);
}

}  // namespace
