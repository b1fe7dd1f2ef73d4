// The touch panel test in a fresh default handset, fed by the simulator's touches (and raw
// reports where a finger must stay down): the line rule, the red frame, cells turning green
// along the path, the pass without a key after all 38 cells, the verdict keys at any time, a
// missing or unreadable panel, and a second run after a run that ended with the finger down.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "factorymenu/items/items.h"
#include "factorymenu/items/touch_item.h"
#include "factorymenu/ui/fb.h"
#include "factorymenu/ui/key_queue.h"
#include "factorymenu/ui/ui.h"
#include "sim/sim.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/factorymenu/input_reports.h"
#include "tests/factorymenu/item_run.h"
#include "tests/support/temp_root.h"

namespace {

// The default handset: 480 x 854 pixels, so cells of 80 x 56; the panel reports 960 x 1708.
constexpr int kW = 480, kCellW = 80, kCellH = 56;
const char kReady[] = "[tp_thread]tp width=960, height=1708";

using Points = std::vector<std::pair<int, int>>;

// Through the middle of every cell: down the left column, along the bottom row, up the right
// column and back along the top row.
Points edge_trace() {
    Points p = {{40, 10}};
    for (int i = 0; i < 15; i++) p.push_back({40, i * kCellH + 28});
    for (int j = 1; j <= 4; j++) p.push_back({j * kCellW + 40, 14 * kCellH + 28});
    for (int i = 14; i >= 0; i--) p.push_back({kW - 40, i * kCellH + 28});
    for (int j = 4; j >= 1; j--) p.push_back({j * kCellW + 40, 28});
    return p;
}

// Pixels of the back buffer in a rectangle that have exactly this colour.
std::set<std::pair<int, int>> pixels_of(int x0, int y0, int x1, int y1, Rgb c) {
    std::set<std::pair<int, int>> out;
    const PixelView back = back_buffer();
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            if (back.at(x, y) == c) out.insert({x, y});
    return out;
}

// A point on an edge of each cell that the path never crosses.
Rgb left_cell(const PixelView &f, int i) {
    return f.at(kCellW, i * kCellH + 28);
}
Rgb right_cell(const PixelView &f, int i) {
    return f.at(kW - kCellW, i * kCellH + 28);
}
Rgb top_cell(const PixelView &f, int j) {
    return f.at(j * kCellW + 40, 0);
}
Rgb bottom_cell(const PixelView &f, int j) {
    return f.at(j * kCellW + 40, 15 * kCellH);
}

class TouchPanelTest : public ::testing::Test {
  protected:
    TempRoot root;
    UiSession screen;  // the menu's input thread reads the panel too, as in the program
    void SetUp() override { ASSERT_NE(fb_back_buffer(), nullptr); }

    ItemRun start(int run = 1) {
        ItemRun item(test_tp_start);
        EXPECT_TRUE(wait_until([&] { return count_of(root.log(), kReady) == run; })) << root.log();
        return item;
    }
    void touch(const Points &points) {
        std::string error;
        ASSERT_EQ(sim_touch(root.path(), points, &error), 0) << error;
    }
    bool logged(const std::string &text, int times = 1) {
        return wait_until([&] { return count_of(root.log(), text) >= times; });
    }
    // Gives a verdict key while the item waits for one (a lift of the finger empties the key
    // queue, so the key is given again until the item has taken it).
    TestResult decide(ItemRun &run, int key) {
        EXPECT_TRUE(wait_until([&] {
            if (key_queue_waiters() == 1 && key_queue_count() == 0) key_queue_push(key);
            return run.done();
        }));
        return run.result();
    }
    DisplayFrame frame() const { return DisplayFrame(root); }
};

TEST_F(TouchPanelTest, DrawLineLeavesOutTheStartAndTheFarEndOfBackwardLines) {
    const struct {
        int x0, y0, x1, y1;
        std::set<std::pair<int, int>> drawn;
    } cases[] = {
        {10, 10, 10, 10, {}},
        {5, 0, 0, 0, {{1, 0}, {2, 0}, {3, 0}, {4, 0}}},
        {0, 0, 5, 0, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}},
        {0, 0, 0, 3, {{0, 1}, {0, 2}, {0, 3}}},
        {0, 3, 0, 0, {{0, 1}, {0, 2}}},
        {0, 0, 4, 2, {{1, 0}, {2, 1}, {3, 1}, {4, 2}}},
        {4, 2, 0, 0, {{1, 0}, {2, 1}, {3, 1}}},
        {0, 0, 2, 4, {{0, 1}, {1, 2}, {1, 3}, {2, 4}}},
    };
    for (const auto &c : cases) {
        ui_clear_screen();
        ui_set_color(UI_COLOR_WHITE);
        draw_line(c.x0 + 20, c.y0 + 20, c.x1 + 20, c.y1 + 20);
        std::set<std::pair<int, int>> drawn;
        for (const auto &p : pixels_of(0, 0, 60, 60, kWhite))
            drawn.insert({p.first - 20, p.second - 20});
        EXPECT_EQ(drawn, c.drawn) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
    }
}

TEST_F(TouchPanelTest, TapWithoutMovementDrawsAndMarksNothing) {
    ItemRun run = start();
    // The red frame: the columns' lines and the rows' dividers, nothing in the middle.
    DisplayFrame f = frame();
    EXPECT_EQ(f.at(0, 400), kRed);
    EXPECT_EQ(f.at(kCellW, 400), kRed);
    EXPECT_EQ(f.at(kW - kCellW, 400), kRed);
    EXPECT_EQ(f.at(kW - 1, 400), kRed);
    EXPECT_EQ(f.at(200, kCellH), kRed);
    EXPECT_EQ(f.at(200, 14 * kCellH), kRed);
    EXPECT_EQ(f.at(200, 400), kBackground);
    EXPECT_EQ(tp_done_count(), 4);
    EXPECT_NE(root.log().find("width=480, height=854"), std::string::npos);
    EXPECT_NE(root.log().find("rect_w=80, rect_h=56"), std::string::npos);

    touch({{40, 400}});
    EXPECT_TRUE(logged("SYN_RP:", 2));
    f = frame();
    EXPECT_EQ(left_cell(f, 7), kRed);
    EXPECT_EQ(f.count(0, 300, kW, 500, kWhite), 0);
    EXPECT_EQ(root.log().find("rect_cnt="), std::string::npos);
    EXPECT_EQ(decide(run, VERDICT_KEY_NONE), RESULT_UNTESTED);
}

TEST_F(TouchPanelTest, LeftEdgeTopToBottomMarksTheLeftCellsInTurn) {
    ItemRun run = start();
    // Starting in the very corner: the first move is not drawn from there, the path goes on.
    Points left = {{0, 0}, {40, 10}};
    for (int i = 0; i < 15; i++) left.push_back({40, i * kCellH + 28});
    touch(left);
    ASSERT_TRUE(logged("rect_cnt=19")) << root.log();
    std::string log = root.log();
    size_t last = 0;
    for (int n = 5; n <= 19; n++) {
        size_t at_n = log.find("rect_cnt=" + std::to_string(n) + "\n");
        ASSERT_NE(at_n, std::string::npos) << n;
        EXPECT_GT(at_n, last) << "marked out of order: " << n;
        last = at_n;
    }
    ASSERT_TRUE(wait_until([&] { return left_cell(frame(), 14) == kGreen; }));
    DisplayFrame f = frame();
    for (int i = 0; i < 15; i++) {
        EXPECT_EQ(left_cell(f, i), kGreen) << i;
        EXPECT_EQ(right_cell(f, i), kRed) << i;
    }
    EXPECT_EQ(f.at(40, 300), kWhite);  // the path
    EXPECT_TRUE(run.waits_for_key());
    EXPECT_FALSE(run.done());
    EXPECT_EQ(decide(run, VERDICT_KEY_FAIL), RESULT_FAIL);
}

TEST_F(TouchPanelTest, AllThirtyEightCellsPassWithoutAKey) {
    ItemRun run = start();
    Points trace = edge_trace();
    trace.push_back({120, 40});  // the finger goes on after the last cell
    trace.push_back({140, 40});
    touch(trace);
    ASSERT_TRUE(run.ends()) << root.log();
    EXPECT_EQ(run.result(), RESULT_PASS);
    EXPECT_NE(root.log().find("rect_cnt=42"), std::string::npos);
    DisplayFrame f = frame();
    for (int i = 0; i < 15; i++) {
        EXPECT_EQ(left_cell(f, i), kGreen) << i;
        EXPECT_EQ(right_cell(f, i), kGreen) << i;
    }
    for (int j = 1; j <= 4; j++) {
        EXPECT_EQ(top_cell(f, j), kGreen) << j;
        EXPECT_EQ(bottom_cell(f, j), kGreen) << j;
    }
    EXPECT_EQ(key_queue_count(), 0) << "a pass left behind for the next screen";
}

TEST_F(TouchPanelTest, SecondRunAfterARunEndedWithTheFingerDownStartsWithThePenUp) {
    ItemRun first = start();
    std::string panel = input_node_named(root, "focaltech_ts");
    ASSERT_FALSE(panel.empty());
    // Down at (40, 100), moved to (40, 300), never lifted.
    send_reports(root, panel,
                 {ev(EV_ABS, ABS_MT_SLOT, 0), ev(EV_ABS, ABS_MT_TRACKING_ID, 7),
                  ev(EV_ABS, ABS_MT_POSITION_X, 80), ev(EV_ABS, ABS_MT_POSITION_Y, 200),
                  key_ev(BTN_TOUCH, 1), syn_ev(), ev(EV_ABS, ABS_MT_POSITION_X, 80),
                  ev(EV_ABS, ABS_MT_POSITION_Y, 600), syn_ev()});
    ASSERT_TRUE(logged("rect_cnt=5")) << root.log();
    EXPECT_EQ(decide(first, VERDICT_KEY_NONE), RESULT_UNTESTED);

    ItemRun second = start(2);
    touch({{440, 100}, {440, 300}});
    ASSERT_TRUE(logged("rect_cnt=5", 2)) << root.log();
    ASSERT_TRUE(wait_until([&] { return right_cell(frame(), 5) == kGreen; }));
    DisplayFrame f = frame();
    EXPECT_EQ(left_cell(f, 5), kRed);
    EXPECT_EQ(f.at(440, 200), kWhite);
    // Nothing joins the old finger position to the new one.
    EXPECT_EQ(f.count(kCellW + 1, 0, kW - kCellW, 854, kWhite), 0);
    EXPECT_EQ(decide(second, VERDICT_KEY_PASS), RESULT_PASS);
}

class TouchPanelVerdictKey : public TouchPanelTest,
                             public ::testing::WithParamInterface<std::pair<const char *, int>> {};

TEST_P(TouchPanelVerdictKey, DecidesWhateverTheCellsShow) {
    ItemRun run = start();
    touch({{40, 10}, {40, 28}, {40, 84}});
    ASSERT_TRUE(logged("rect_cnt=6"));
    // The virtual keys below the display: taps that the reader sees as well.
    std::string error;
    ASSERT_EQ(sim_key(root.path(), GetParam().first, &error), 0) << error;
    ASSERT_TRUE(run.ends());
    EXPECT_EQ(run.result(), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Keys, TouchPanelVerdictKey,
                         ::testing::Values(std::make_pair("back", RESULT_UNTESTED),
                                           std::make_pair("home", RESULT_FAIL),
                                           std::make_pair("menu", RESULT_PASS)));

TEST(TouchPanelMissing, NoPanelFailsAtOnce) {
    TempRoot root("no_touch");
    UiSession screen;
    EXPECT_EQ(test_tp_start(), RESULT_FAIL);
    for (const char *name : {"focaltech_ts", "msg22xx_ts", "alps_pxy", "AW5x0x_ts"})
        EXPECT_NE(root.log().find(std::string("[tp_thread]: open ") + name + " fail"),
                  std::string::npos)
            << name;
}

TEST(TouchPanelMissing, UnreadableAxesFailAtOnce) {
    TempRoot root;
    UiSession screen;
    std::string panel = input_node_named(root, "focaltech_ts");
    ASSERT_EQ(unlink(root.host("/sim" + panel + "/abs_54").c_str()), 0);
    EXPECT_EQ(test_tp_start(), RESULT_FAIL);
    EXPECT_NE(root.log().find("can not get absinfo"), std::string::npos);
    EXPECT_EQ(root.log().find("[tp_thread]tp width="), std::string::npos);
}

}  // namespace
