// The text screen: geometry, wrapped text, title and soft-key bars, cleared rows, checked on
// the pixels of the back buffer.
#include <cstring>
#include <linux/input.h>
#include <string>

#include "tests/factorymenu/ui_test_fixture.h"

namespace {

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

// One character of three UTF-8 bytes, which tells counting by characters from counting by bytes.
const char kZhong[] = "\xE4\xB8\xAD";  // 中

// rows and cols are what the screen uses after its caps; raw_rows and raw_cols are the uncapped
// numbers that go to the log.
struct GeometryCase {
    int width, height, rows, cols, raw_rows, raw_cols;
};

// A row takes 35 pixels and a column 18, rounded down: 854 / 35 gives 24 and 480 / 18 gives 26. At
// 1200 x 1920 the raw 54 rows and 66 columns are capped to 32 and 63, while the 60 columns of 1080
// pixels stay.
TEST_F(UiTest, GeometryAndItsCaps) {
    const GeometryCase cases[] = {
        {480, 854, 24, 26, 24, 26},
        {1200, 1920, 32, 63, 54, 66},
        {1080, 1920, 32, 60, 54, 60},
        {200, 100, 2, 11, 2, 11},
    };
    for (const GeometryCase &c : cases) {
        init_screen(c.width, c.height);
        EXPECT_EQ(ui_text_rows(), c.rows) << c.width << "x" << c.height;
        EXPECT_EQ(ui_text_cols(), c.cols) << c.width << "x" << c.height;
        std::string log = root.log();
        EXPECT_NE(
            log.find("fb_h=" + std::to_string(c.height) + ", rows=" + std::to_string(c.raw_rows)),
            std::string::npos)
            << log;
        EXPECT_NE(
            log.find("fb_w=" + std::to_string(c.width) + ", cols=" + std::to_string(c.raw_cols)),
            std::string::npos)
            << log;
    }
}

TEST_F(UiTest, AsciiTextWrapsAtTheColumnCount) {
    init_screen();
    ui_clear_screen();
    ui_set_color(UI_COLOR_WHITE);
    // The result is the row after the text: 100 characters at 26 per line fill rows 3, 4 and 5 and
    // leave 22 for row 6, so 7 is next.
    EXPECT_EQ(ui_print_at(3, 0, repeat("H", 100).c_str()), 7);
    for (int row = 3; row <= 5; row++) {
        EXPECT_GT(row_ink(row, 25 * 18, 26 * 18, RGB_WHITE), 0) << row;
    }
    EXPECT_GT(row_ink(6, 21 * 18, 22 * 18, RGB_WHITE), 0) << "22 characters on the last line";
    EXPECT_EQ(row_ink(6, 22 * 18, 480, RGB_WHITE), 0);
    EXPECT_EQ(row_ink(2, 0, 480, RGB_WHITE) + row_ink(7, 0, 480, RGB_WHITE), 0);
    // The text's lines hold glyph ink between y = row * 35 + 1 and row * 35 + 35.
    EXPECT_EQ(count(0, 3 * 35 - 5, 480, 3 * 35 + 1, RGB_WHITE), 0);
}

// One character outside ASCII changes the limit for the whole text: 16 characters per line instead
// of 26 on this screen.
TEST_F(UiTest, TextWithChineseWrapsAfterSixteenCharacters) {
    init_screen();
    ui_clear_screen();
    ui_set_color(UI_COLOR_GREEN);
    const uint32_t green = 0x00FF00;
    EXPECT_EQ(ui_print_at(3, 1, repeat(kZhong, 20).c_str()), 5);
    EXPECT_GT(row_ink(3, 18 + 15 * 29, 18 + 16 * 29, green), 0);
    EXPECT_EQ(row_ink(3, 18 + 16 * 29, 480, green), 0);
    // The remaining 4 of the 20 characters go to row 4, which starts at column 1 again and not at
    // the left edge.
    EXPECT_GT(row_ink(4, 18 + 3 * 29, 18 + 4 * 29, green), 0);
    EXPECT_EQ(row_ink(4, 18 + 4 * 29, 480, green), 0);
    EXPECT_EQ(row_ink(3, 0, 18, green), 0) << "column 1 starts at x 18";
    // Mixed text counts characters, not bytes: 16 per line.
    EXPECT_EQ(ui_print_at(10, 0, ("ab" + repeat(kZhong, 14) + "cd").c_str()), 12);
}

TEST_F(UiTest, EmptyTextPrintsNothing) {
    init_screen();
    ui_clear_screen();
    ui_set_color(UI_COLOR_WHITE);
    // Empty and null texts return the row they were given, since no line was used.
    EXPECT_EQ(ui_print_at(5, 0, ""), 5);
    EXPECT_EQ(ui_print_at(6, 0, nullptr), 6);
    EXPECT_EQ(count(0, 0, 480, 854, RGB_BACKGROUND), 480 * 854);
}

TEST_F(UiTest, LongCharactersAreCutToFitTheLineBuffer) {
    init_screen(1200, 400);  // 63 columns: 53 characters per line when not ASCII
    // The lead byte FC announces six bytes, more than today's UTF-8 allows, and so gives the
    // longest character the line buffer has to take.
    const std::string six = "\xFC\x84\x80\x80\x80\x80";  // one six-byte character
    // 53 of them would need 318 bytes; 42 fit the 256-byte line buffer: 42 + 42 + 16.
    EXPECT_EQ(ui_print_at(0, 0, repeat(six, 100).c_str()), 3);
    // The second argument counts characters and the result counts bytes: two characters of six
    // bytes make 12.
    EXPECT_EQ(utf8_prefix_bytes(repeat(six, 3).c_str(), 2), 12);
    EXPECT_EQ(utf8_prefix_bytes("ab\xE4\xB8", 3), 4) << "stops at the end of the text";
    EXPECT_EQ(utf8_prefix_bytes("abc", 0), 0);
}

TEST_F(UiTest, TitleBar) {
    init_screen();
    ui_clear_screen();
    ui_draw_title("\xE6\xB5\x8B\xE8\xAF\x95 Title");  // 测试 Title
    EXPECT_EQ(pixel(479, 0), RGB_BAR);
    EXPECT_EQ(pixel(479, 69), RGB_BAR);
    EXPECT_EQ(pixel(479, 70), RGB_BACKGROUND);
    // The two Chinese characters fill x 0 to 58, and the space and five letters follow in 18 pixel
    // cells up to 166.
    EXPECT_GT(count(0, 52 - 33, 2 * 29, 52 + 2, RGB_BAR_TEXT), 0);
    EXPECT_GT(count(2 * 29, 52 - 33, 2 * 29 + 6 * 18, 52 + 2, RGB_BAR_TEXT), 0);
    EXPECT_EQ(count(0, 0, 480, 52 - 33, RGB_BAR_TEXT), 0) << "baseline at 52, ascent 33";
}

TEST_F(UiTest, SoftkeyBar) {
    init_screen();
    ui_clear_screen();
    // Presenting a frame switches the active half, so comparing halves shows whether the call put
    // anything on the display.
    const int half = fb_active_half();
    ui_show_softkeys(nullptr, nullptr, nullptr);
    EXPECT_EQ(fb_active_half(), half) << "no labels: nothing drawn or presented";
    EXPECT_EQ(pixel(0, 853), RGB_BACKGROUND);

    ui_show_softkeys("\xE6\x88\x90\xE5\x8A\x9F", nullptr, "\xE8\xBF\x94\xE5\x9B\x9E");
    EXPECT_NE(fb_active_half(), half);
    EXPECT_EQ(pixel(479, 854 - 70), RGB_BAR);
    EXPECT_EQ(pixel(479, 854 - 71), RGB_BACKGROUND);
    // The labels' baseline is 17 pixels above the bottom and their ascent is 33, so their ink
    // starts at y 804.
    const int top = 854 - 17 - 33;
    EXPECT_GT(count(0, top, 58, 854, RGB_BAR_TEXT), 0);                    // left at x 0
    EXPECT_EQ(count(58, top, 480 - 72, 854, RGB_BAR_TEXT), 0);             // no middle
    // The right label starts 72 pixels before the edge, at x 408. Two characters take 58 pixels,
    // so it ends at 466.
    EXPECT_GT(count(480 - 72, top, 480 - 72 + 58, 854, RGB_BAR_TEXT), 0);  // right
    ui_draw_softkeys(nullptr, "\xE5\xA4\xB1\xE8\xB4\xA5", nullptr);        // middle
    EXPECT_GT(count(240 - 36, top, 240 - 36 + 58, 854, RGB_BAR_TEXT), 0);
    // The left label drawn before is gone, so each call repaints the bar before it writes its
    // labels.
    EXPECT_EQ(count(0, top, 240 - 36, 854, RGB_BAR_TEXT), 0);
}

TEST_F(UiTest, ClearRowsAndPalette) {
    init_screen();
    // A colour that is not in the palette marks the screen, so a cleared pixel can be told from an
    // untouched one. Rows 3 and 4 cover y 105 to 174.
    fb_set_color(1, 2, 3, 255);
    fb_fill_rect(0, 0, 480, 854);
    ui_clear_rows(3, 2);
    EXPECT_EQ(pixel(0, 104), 0x010203u);
    EXPECT_EQ(pixel(0, 105), RGB_BACKGROUND);
    EXPECT_EQ(pixel(479, 174), RGB_BACKGROUND);
    EXPECT_EQ(pixel(0, 175), 0x010203u);
    struct {
        int index;
        uint32_t rgb;
    } palette[] = {{0, 0xFFFFFF},
                   {1, 0x000000},
                   {2, 0xFF0000},
                   {3, 0x0000FF},
                   {4, 0x00FF00},
                   {5, RGB_BACKGROUND},
                   {6, 0xFFFFFF},
                   {7, RGB_BAR},
                   {8, RGB_BAR_TEXT},
                   {9, RGB_HIGHLIGHT},
                   {10, RGB_SELECTED_TEXT},
                   {11, 0},
                   {-1, 0}};
    // The indexes 11 and -1 are outside the palette and must give black, not the colour set
    // before.
    for (auto c : palette) {
        ui_set_color(c.index);
        fb_fill_rect(0, 0, 1, 1);
        EXPECT_EQ(pixel(0, 0), c.rgb) << c.index;
    }
}

TEST_F(UiTest, VerdictShowsLabelsAndWaits) {
    init_screen();
    ui_clear_screen();
    std::atomic<int> verdict{-1};
    // start_waiting returns once the verdict call waits for a key, so the bar has been presented
    // by the time the display is read.
    std::thread t = start_waiting([&] {
        verdict = ui_wait_verdict("\xE6\x88\x90\xE5\x8A\x9F", "\xE5\xA4\xB1\xE8\xB4\xA5",
                                  "\xE8\xBF\x94\xE5\x9B\x9E");
    });
    EXPECT_EQ(DisplayFrame(root, fb_active_half()).raw(479, 853), RGB_BAR)
        << "the bar is on the display";
    // Volume down is no verdict key and must leave the call waiting; the menu key after it then
    // decides for a pass.
    key_queue_push(KEY_VOLUMEDOWN);
    key_queue_push(KEY_MENU);
    t.join();
    EXPECT_EQ(verdict, RESULT_PASS);
}

}  // namespace
