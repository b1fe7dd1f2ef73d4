// The touch panel test: a frame of 42 red cells around the screen's edge; the finger's path is
// drawn in white and every cell it enters turns green. When all cells are green the test
// passes by itself; the operator may give the verdict with the keys at any time.
//
// The panel's own event device is read by tp_thread while the item's thread waits in the key
// queue; the reader posts its automatic verdict there as a verdict key. Only the reader draws
// while the screen is up. The menu's input thread reads the same device (every reader gets its
// own copy of each report) and only turns taps on the virtual keys into key codes.
#include "factorymenu/items/touch_item.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <thread>

#include "factorymenu/factory_log.h"
#include "factorymenu/items/items.h"
#include "factorymenu/ui/input.h"
#include "factorymenu/ui/ui.h"
#include "platform/device.h"
#include "platform/input_event.h"
#include "platform/unique_fd.h"

namespace {

constexpr int kWaitMs = 1000;  // the reader looks at the running flag at least this often

const char *const kPanelNames[] = {"focaltech_ts", "msg22xx_ts", "alps_pxy", "AW5x0x_ts"};

struct TpPoint {
    int32_t x, y;
    bool operator==(const TpPoint &o) const { return x == o.x && y == o.y; }
    bool operator!=(const TpPoint &o) const { return !(*this == o); }
};

struct TpCell {
    TpPoint p0, p1, p2, p3;  // top left, top right, bottom left, bottom right
    int32_t done;
};

struct TouchState {
    int width, height;         // screen pixels
    int cell_w, cell_h;        // width / 6, height / 15
    int32_t x_range, y_range;  // the panel's maxima once the reader has read them
    TpCell left[TP_SIDE_CELLS], right[TP_SIDE_CELLS], top[TP_ROW_CELLS], bottom[TP_ROW_CELLS];
    std::atomic<int32_t> done_count;  // also read by tp_done_count from other threads
    // The reader's tracking of the finger.
    TpPoint cur, prev;
    bool pen_down, x_seen, y_seen;
    int reports;  // reports since the last position event
};

TouchState s_tp;
// Written by the item's thread, polled by the reader.
std::atomic<int> s_tp_running{0};

void plot(int x, int y) {
    fb_fill_rect(x, y, x + 1, y + 1);
}

int div_or_zero(int a, int b) {
    return b == 0 ? 0 : a / b;
}

void set_cell(TpCell &c, int x0, int y0, int x1, int y1) {
    c.p0 = {x0, y0};
    c.p1 = {x1, y0};
    c.p2 = {x0, y1};
    c.p3 = {x1, y1};
    c.done = 0;
}

// A panel coordinate in screen pixels; 0 when the panel reports no range.
int32_t to_screen(int32_t value, int screen, int32_t range) {
    return range == 0 ? 0 : (int32_t)((int64_t)value * screen / range);
}

// Handles one report: the finger's move is drawn and marked; a first report after a lift only
// puts the pen down, and two reports in a row without a position mean the finger has left.
void tp_handle_report(int32_t value) {
    TouchState &t = s_tp;
    LOGD("SYN_RP:%d\n\n", value);
    t.reports++;
    if (t.pen_down && t.cur != t.prev) {
        ui_set_color(UI_COLOR_WHITE);
        if (t.prev == TpPoint{0, 0}) {
            // The reader starts from (0, 0) before it has seen a position: never draw from
            // there, but take the point as the start of the path so the next move draws.
            t.prev = t.cur;
        } else {
            draw_line(t.prev.x, t.prev.y, t.cur.x, t.cur.y);
            tp_mark_cell(t.cur.x, t.cur.y);
            t.prev = t.cur;
            fb_flip();
            LOGD("%d-%d\n\n", t.cur.x, t.cur.y);
        }
    } else if (!t.pen_down) {
        t.pen_down = true;
        t.prev = t.cur;
    }
    if (t.reports > 1 && !t.x_seen && !t.y_seen) t.pen_down = false;
    t.x_seen = t.y_seen = false;
}

// The verdict a key stands for, or -1 for any other key.
TestResult verdict_of_key(int key) {
    return key == VERDICT_KEY_NONE   ? RESULT_UNTESTED
           : key == VERDICT_KEY_FAIL ? RESULT_FAIL
           : key == VERDICT_KEY_PASS ? RESULT_PASS
                                     : -1;
}

}  // namespace

int tp_done_count() {
    return s_tp.done_count.load();
}

void draw_line(int x0, int y0, int x1, int y1) {
    const int dx = x1 - x0, dy = y1 - y0;
    int a = 0;
    if (abs(dx) >= abs(dy)) {
        if (x1 >= x0) {
            for (int px = x0; px <= x1; px++, a += dy) {
                int py = y0 + div_or_zero(a, dx);
                if (px != x0 || py != y0) plot(px, py);
            }
        } else {
            for (int px = x1; px <= x0 - 1; px++, a += dy) {
                int py = y1 + div_or_zero(a, dx);
                if (px != x1 || py != y1) plot(px, py);
            }
        }
    } else {
        if (y1 >= y0) {
            for (int py = y0; py <= y1; py++, a += dx) {
                int px = x0 + div_or_zero(a, dy);
                if (px != x0 || py != y0) plot(px, py);
            }
        } else {
            for (int py = y1; py <= y0 - 1; py++, a += dx) {
                int px = x1 + div_or_zero(a, dy);
                if (px != x1 || py != y1) plot(px, py);
            }
        }
    }
}

void tp_draw_grid() {
    TouchState &t = s_tp;
    const int W = t.width, H = t.height, w = t.cell_w, h = t.cell_h;
    LOGD("width=%d, height=%d\n\n", W, H);
    LOGD("rect_w=%d, rect_h=%d\n\n", w, h);
    ui_set_color(UI_COLOR_RED);

    draw_line(0, 0, 0, H);
    draw_line(w, 0, w, H);
    for (int i = 0; i < TP_SIDE_CELLS; i++) {
        set_cell(t.left[i], 0, i * h, w, (i + 1) * h);
        draw_line(0, i * h, w, i * h);
    }
    draw_line(W - w, 0, W - w, H);
    draw_line(W - 1, 0, W - 1, H);
    for (int i = 0; i < TP_SIDE_CELLS; i++) {
        set_cell(t.right[i], W - w, i * h, W - 1, (i + 1) * h);
        draw_line(W - w, i * h, W - 1, i * h);
    }
    draw_line(0, 0, W, 0);
    draw_line(0, h, W, h);
    for (int j = 0; j < TP_ROW_CELLS; j++) {
        set_cell(t.top[j], j * w, 0, (j + 1) * w, h);
        draw_line(j * w, 0, j * w, h);
    }
    // The row's end cells lie over the columns' corner cells.
    t.top[0].done = t.top[TP_ROW_CELLS - 1].done = 1;
    draw_line(0, 14 * h, W, 14 * h);
    draw_line(0, 15 * h, W, 15 * h);
    for (int j = 0; j < TP_ROW_CELLS; j++) {
        set_cell(t.bottom[j], j * w, 14 * h, (j + 1) * w, 15 * h);
        draw_line(j * w, 14 * h, j * w, 15 * h);
    }
    t.bottom[0].done = t.bottom[TP_ROW_CELLS - 1].done = 1;
    t.done_count.store(4);
    fb_flip();
}

void tp_mark_cell(int x, int y) {
    TouchState &t = s_tp;
    const int W = t.width, w = t.cell_w, h = t.cell_h;
    TpCell *cell = nullptr;
    auto pick = [&cell](TpCell *cells, int count, int index) {
        if (index >= 0 && index < count) cell = &cells[index];
    };
    if (w > 0 && h > 0) {
        if (x >= 0 && x <= w) {
            pick(t.left, TP_SIDE_CELLS, y / h);
        } else if (x >= W - w && x < W) {
            pick(t.right, TP_SIDE_CELLS, y / h);
        } else {
            int c = x / w;
            if (y >= 0 && y <= h)
                pick(t.top, TP_ROW_CELLS, c);
            else if (y >= 14 * h && y <= 15 * h)
                pick(t.bottom, TP_ROW_CELLS, c);
        }
    }
    if (cell && !cell->done) {
        cell->done = 1;
        ui_set_color(UI_COLOR_GREEN);
        draw_line(cell->p0.x, cell->p0.y, cell->p1.x, cell->p1.y);
        draw_line(cell->p0.x, cell->p0.y, cell->p2.x, cell->p2.y);
        draw_line(cell->p1.x, cell->p1.y, cell->p3.x, cell->p3.y);
        draw_line(cell->p2.x, cell->p2.y, cell->p3.x, cell->p3.y);
        LOGD("rect_cnt=%d\n\n", (int)++t.done_count);
    }
    if (t.done_count.load() >= TP_CELL_COUNT) {
        ui_post_verdict_key(RESULT_PASS);
        t.pen_down = false;
    }
}

void tp_thread() {
    static const char op[] = "tp_thread";
    TouchState &t = s_tp;
    UniqueFd dev;
    for (const char *name : kPanelNames) {
        dev.reset(open_input_by_name(O_RDONLY, name));
        if (dev.valid()) break;
        LOGD("[%s]: open %s fail\n", op, name);
    }
    if (!dev.valid()) {
        ui_post_verdict_key(RESULT_FAIL);
        return;
    }
    t.cur = t.prev = {0, 0};
    t.pen_down = t.x_seen = t.y_seen = false;
    t.reports = 0;

    struct input_absinfo ax, ay;
    if (dev_ioctl(dev.get(), EVIOCGABS(ABS_MT_POSITION_X), &ax) < 0 ||
        dev_ioctl(dev.get(), EVIOCGABS(ABS_MT_POSITION_Y), &ay) < 0) {
        LOGD("can not get absinfo\n\n");
        ui_post_verdict_key(RESULT_FAIL);
        return;
    }
    t.x_range = ax.maximum;
    t.y_range = ay.maximum;
    LOGD("[%s]tp width=%d, height=%d\n\n", op, t.x_range, t.y_range);

    while (s_tp_running.load()) {
        struct pollfd pfd = {dev.get(), POLLIN, 0};
        int ready = dev_poll(&pfd, 1, kWaitMs);
        if (ready < 0) {
            LOGD("[%s]: error from select (%d): %s\n", op, dev.get(), strerror(errno));
            continue;
        }
        if (ready == 0) {
            LOGD("[%s]: timeout, %d\n", op, ready);
            continue;
        }
        InputEvent ev;
        ssize_t n = input_event_read(dev.get(), &ev);
        if (n != (ssize_t)sizeof ev) {
            LOGD("[%s]: read event too small %d\n", op, (int)n);
            continue;
        }
        if (ev.type == EV_ABS && ev.code == ABS_MT_POSITION_X) {
            t.x_seen = true;
            t.cur.x = to_screen(ev.value, t.width, t.x_range);
            t.reports = 0;
        } else if (ev.type == EV_ABS && ev.code == ABS_MT_POSITION_Y) {
            t.y_seen = true;
            t.cur.y = to_screen(ev.value, t.height, t.y_range);
            t.reports = 0;
        } else if (ev.type == EV_SYN && ev.code == SYN_REPORT) {
            tp_handle_report(ev.value);
        }
    }
}

TestResult test_tp_start() {
    TouchState &t = s_tp;
    t.width = fb_width();
    t.height = fb_height();
    t.x_range = t.width;
    t.y_range = t.height;
    t.cell_w = t.width / TP_ROW_CELLS;
    t.cell_h = t.height / TP_SIDE_CELLS;
    ui_clear_screen();
    tp_draw_grid();

    ui_clear_key_queue();
    s_tp_running.store(1);
    std::thread reader(tp_thread);
    // The queue is not emptied again: the reader may post its verdict at once.
    TestResult verdict;
    while ((verdict = verdict_of_key(ui_wait_key())) < 0) {
    }
    s_tp_running.store(0);
    reader.join();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // A finger that kept moving after the last cell posted the pass again; those keys must not
    // reach the next screen (the key test counts keys that are already queued).
    ui_clear_key_queue();
    return verdict;
}
