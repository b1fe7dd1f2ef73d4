// Text screen and menu engine: see ui.h.
//
// Relies on the framebuffer drawing (fb.h), the input devices and their thread (input.h) and
// the key queue (key_queue.h). The menu state is one instance under the UI lock; the text
// geometry and the text-visible flag are atomics because test screens read them from a
// worker thread without the lock.
#include "factorymenu/ui/ui.h"

#include <atomic>
#include <cstring>
#include <linux/input.h>

#include "factorymenu/factory_log.h"
#include "factorymenu/ui/input.h"

namespace {

struct Rgb {
    uint8_t r, g, b;
};
const Rgb kPalette[UI_COLOR_COUNT] = {
    {255, 255, 255},  // white text
    {0, 0, 0},        // black
    {255, 0, 0},      // red: fail
    {0, 0, 255},      // blue
    {0, 255, 0},      // green: pass
    {33, 16, 28},     // screen background
    {255, 255, 255},  // menu text, separator line
    {62, 30, 51},     // title bar and bottom bar
    {235, 214, 228},  // title text and soft-key labels
    {201, 143, 182},  // highlight bar of the selected menu row
    {17, 9, 14},      // text of the selected menu row
};

constexpr int kMenuTop = 2;  // rows 0 and 1 lie under the title bar
constexpr int kTitleBarHeight = 70;
constexpr int kTitleBaseline = 52;
constexpr int kSoftkeyBarHeight = 70;
constexpr int kSoftkeyBaselineAboveBottom = 17;
constexpr int kWideLineAllowance = 10;  // columns given up for the wider non-ASCII glyphs

struct MenuState {
    std::mutex lock;
    int menu_shown = 0;
    char title[UI_MENU_TITLE_SIZE] = "";
    char rows[UI_MAX_ROWS][UI_MENU_ROW_SIZE] = {};
    char notice[UI_MENU_ROW_SIZE] = "";  // drawn in the bottom band when not empty
    int top = kMenuTop;
    int count = 0;
    int selection = 0;
};

MenuState s_menu;
std::atomic<int> s_text_rows{0};
std::atomic<int> s_text_cols{0};
std::atomic<int> s_text_visible{0};
bool s_input_started = false;  // the devices are open and the input thread runs; main thread

// Bytes that a lead byte announces: one, plus one for every further leading 1-bit.
int lead_length(unsigned char c) {
    if (c < 0x80) return 1;
    int n = 1;
    for (unsigned char bit = 0x40; bit && (c & bit); bit >>= 1) n++;
    return n;
}

// Length of `len` bytes cut back to the last character boundary at or below `limit`.
size_t cut_to_fit(const char *text, size_t len, size_t limit) {
    if (len <= limit) return len;
    size_t at = 0;
    while (at < len) {
        size_t next = at + lead_length((unsigned char)text[at]);
        if (next > limit) break;
        at = next;
    }
    return at;
}

// Copies into a field what of the text fits on a line of `room` pixels (whole characters),
// cut further at a character boundary if the field would overflow.
void store_field(char *field, size_t size, const char *text, int room) {
    size_t len = cut_to_fit(text, fb_text_fit(text, room), size - 1);
    memcpy(field, text, len);
    field[len] = '\0';
}

int row_baseline(int row) {
    return row * UI_ROW_HEIGHT + UI_ROW_HEIGHT - 1;
}

void draw_piece(int x, int row, const char *text, size_t len) {
    char line[UI_LINE_SIZE] = {};
    memcpy(line, text, cut_to_fit(text, len, sizeof line - 1));
    fb_draw_text(x, row_baseline(row), line);
}

bool any_label(const char *left, const char *middle, const char *right) {
    return left || middle || right;
}

}  // namespace

void ui_init() {
    fb_init();  // a failed start-up only leaves the screen dark; the menus still run
    const bool start_input = !s_input_started;
    if (start_input) input_open_devices();
    int rows = fb_height() / UI_ROW_HEIGHT;
    LOGD("fb_h=%d, rows=%d\n\n", fb_height(), rows);
    int cols = fb_width() / UI_CHAR_WIDTH;
    LOGD("fb_w=%d, cols=%d\n\n", fb_width(), cols);
    {
        std::lock_guard<std::mutex> guard(s_menu.lock);
        s_text_rows = rows > UI_MAX_ROWS ? UI_MAX_ROWS : rows;
        s_text_cols = cols > UI_MAX_COLS ? UI_MAX_COLS : cols;
    }
    if (start_input) input_start_thread();
    s_input_started = true;
}

void ui_exit() {
    if (s_input_started && input_stop_thread()) {
        input_reset();
        s_input_started = false;
    }
    {
        std::lock_guard<std::mutex> guard(s_menu.lock);
        s_menu.menu_shown = 0;
        s_menu.notice[0] = '\0';
        s_text_rows = 0;
        s_text_cols = 0;
    }
    s_text_visible = 0;
    ui_clear_key_queue();
    fb_exit();
}

void ui_set_text_visible(int visible) {
    s_text_visible = visible;
}

int ui_text_visible() {
    int visible;
    {
        std::lock_guard<std::mutex> guard(s_menu.lock);
        visible = s_text_visible;
    }
    LOGD("ui_text_visible %d\n\n", visible);
    return visible;
}

int ui_text_rows() {
    return s_text_rows;
}
int ui_text_cols() {
    return s_text_cols;
}

void ui_set_color(int index) {
    if (index < 0 || index >= UI_COLOR_COUNT) {
        fb_set_color(0, 0, 0, 255);
        return;
    }
    const Rgb &c = kPalette[index];
    fb_set_color(c.r, c.g, c.b, 255);
}

void ui_clear_screen() {
    ui_set_color(UI_COLOR_BACKGROUND);
    fb_fill_rect(0, 0, fb_width(), fb_height());
}

void ui_draw_title(const char *text) {
    ui_set_color(UI_COLOR_BAR);
    fb_fill_rect(0, 0, fb_width(), kTitleBarHeight);
    ui_set_color(UI_COLOR_BAR_TEXT);
    fb_draw_text(0, kTitleBaseline, text);
}

int utf8_prefix_bytes(const char *text, int n) {
    size_t len = strlen(text);
    size_t at = 0;
    for (int i = 0; i < n && at < len; i++) at += lead_length((unsigned char)text[at]);
    return (int)(at < len ? at : len);
}

int ui_print_at(int row, int column, const char *text) {
    if (!text || !*text) return row;
    const size_t len = strlen(text);
    size_t chars = 0;
    for (size_t at = 0; at < len; at += lead_length((unsigned char)text[at])) chars++;

    const int x = column * UI_CHAR_WIDTH;
    const int cols = s_text_cols;
    // Every piece takes at least one character, so an unknown or tiny screen still ends.
    if (chars == len) {
        const size_t piece = cols > 0 ? (size_t)cols : 1;
        for (size_t at = 0; at < len; at += piece, row++)
            draw_piece(x, row, text + at, len - at < piece ? len - at : piece);
        return row;
    }
    const int per_line = cols - kWideLineAllowance > 0 ? cols - kWideLineAllowance : 1;
    for (size_t at = 0; at < len; row++) {
        size_t n = (size_t)utf8_prefix_bytes(text + at, per_line);
        // A piece of five- or six-byte characters may not fit the line buffer.
        n = cut_to_fit(text + at, n, UI_LINE_SIZE - 1);
        draw_piece(x, row, text + at, n);
        at += n;
    }
    return row;
}

void ui_clear_rows(int row, int count) {
    ui_set_color(UI_COLOR_BACKGROUND);
    fb_fill_rect(0, row * UI_ROW_HEIGHT, fb_width(), (row + count) * UI_ROW_HEIGHT);
}

void ui_draw_softkeys(const char *left, const char *middle, const char *right) {
    const int w = fb_width(), h = fb_height();
    ui_set_color(UI_COLOR_BAR);
    fb_fill_rect(0, h - kSoftkeyBarHeight, w, h);
    ui_set_color(UI_COLOR_BAR_TEXT);
    const int baseline = h - kSoftkeyBaselineAboveBottom;
    if (left) fb_draw_text(0, baseline, left);
    if (middle) fb_draw_text(w / 2 - 36, baseline, middle);
    if (right) fb_draw_text(w - 72, baseline, right);
}

void ui_show_softkeys(const char *left, const char *middle, const char *right) {
    if (!any_label(left, middle, right)) return;
    ui_draw_softkeys(left, middle, right);
    fb_flip();
}

TestResult ui_wait_verdict(const char *left, const char *middle, const char *right) {
    ui_show_softkeys(left, middle, right);
    return ui_wait_verdict_key(nullptr);
}

void ui_draw_row_text(int row, const char *text) {
    fb_draw_text(0, row_baseline(row), text);
}

void ui_redraw() {
    ui_clear_screen();
    if (s_text_visible && s_menu.menu_shown) {
        const int w = fb_width();
        const int selected = s_menu.top + s_menu.selection;
        ui_draw_title(s_menu.title);
        ui_set_color(UI_COLOR_HIGHLIGHT);
        fb_fill_rect(0, selected * UI_ROW_HEIGHT, w, (selected + 1) * UI_ROW_HEIGHT + 1);
        ui_set_color(UI_COLOR_MENU_TEXT);
        const int end = s_menu.top + s_menu.count;
        for (int i = 0; i < end; i++) {
            if (!s_menu.rows[i][0]) continue;
            if (i == selected) ui_set_color(UI_COLOR_SELECTED_TEXT);
            ui_draw_row_text(i, s_menu.rows[i]);
            if (i == selected) ui_set_color(UI_COLOR_MENU_TEXT);
        }
        fb_fill_rect(0, end * UI_ROW_HEIGHT + 16, w, end * UI_ROW_HEIGHT + 18);
        if (s_menu.notice[0]) {
            const int h = fb_height();
            ui_set_color(UI_COLOR_BAR);
            fb_fill_rect(0, h - kSoftkeyBarHeight, w, h);
            ui_set_color(UI_COLOR_RED);
            fb_draw_text(0, h - kSoftkeyBaselineAboveBottom, s_menu.notice);
            ui_set_color(UI_COLOR_MENU_TEXT);  // as a redraw without the notice leaves it
        }
    }
    fb_flip();
}

void ui_set_menu_notice(const char *text) {
    std::lock_guard<std::mutex> guard(s_menu.lock);
    text = text ? text : "";
    if (strcmp(text, s_menu.notice) == 0) return;
    store_field(s_menu.notice, sizeof s_menu.notice, text, fb_width());
    if (s_menu.menu_shown && s_text_rows > 0 && s_text_cols > 0) ui_redraw();
}

int ui_start_menu(const char *title, const char *const *entries, int initial) {
    std::lock_guard<std::mutex> guard(s_menu.lock);
    const int rows = s_text_rows, cols = s_text_cols;
    if (rows <= 0 || cols <= 0) return s_menu.selection;
    s_menu.rows[0][0] = s_menu.rows[1][0] = '\0';
    const int room = fb_width();
    store_field(s_menu.title, sizeof s_menu.title, title ? title : "", room);
    s_menu.top = kMenuTop;
    s_menu.count = 0;
    for (int i = kMenuTop; entries && i < rows && entries[i - kMenuTop]; i++) {
        store_field(s_menu.rows[i], sizeof s_menu.rows[i], entries[i - kMenuTop], room);
        s_menu.count++;
    }
    s_menu.menu_shown = 1;
    s_menu.selection = initial >= 0 && initial < s_menu.count ? initial : 0;
    ui_redraw();
    return s_menu.selection;
}

int ui_update_menu(int selection) {
    LOGD("%s: %d\n\n", "ui_update_menu", selection);
    std::lock_guard<std::mutex> guard(s_menu.lock);
    if (!s_menu.menu_shown) return selection;
    if (selection < 0)
        selection = s_menu.count - 1;
    else if (selection >= s_menu.count)
        selection = 0;
    int previous = s_menu.selection;
    s_menu.selection = selection;
    if (selection != previous) ui_redraw();
    return selection;
}

void ui_end_menu() {
    std::lock_guard<std::mutex> guard(s_menu.lock);
    if (s_menu.menu_shown && s_text_rows > 0 && s_text_cols > 0) {
        s_menu.menu_shown = 0;
        ui_redraw();
    }
}

int device_handle_key(int key, int visible) {
    if (!visible) return NO_ACTION;
    switch (key) {
        case KEY_VOLUMEDOWN:
            return HIGHLIGHT_DOWN;
        case KEY_VOLUMEUP:
            return HIGHLIGHT_UP;
        case KEY_POWER:
            return SELECT_ITEM;
        case KEY_BACK:
            return GO_BACK;
        default:
            return NO_ACTION;
    }
}

int ui_get_menu_selection(const char *title, const char *const *entries, int root, int initial) {
    ui_clear_key_queue();  // keys pressed before the menu appeared do not choose in it
    int selection = ui_start_menu(title, entries, initial);
    int chosen = -1;
    while (chosen < 0) {
        int key = ui_wait_key();
        LOGD("ui_wait_key is %d\n\n", key);
        int action = device_handle_key(key, ui_text_visible());
        LOGD("device_handle_key %d\n\n", action);
        switch (action) {
            case GO_BACK:
                LOGD("GO_BACK\n\n");
                if (!root) {
                    ui_end_menu();
                    return -1;
                }
                break;
            case SELECT_ITEM:
                LOGD("SELECT_ITEM\n\n");
                chosen = selection;
                break;
            case HIGHLIGHT_DOWN:
                LOGD("HIGHLIGHT_DOWN\n\n");
                selection = ui_update_menu(selection + 1);
                break;
            case HIGHLIGHT_UP:
                LOGD("HIGHLIGHT_UP\n\n");
                selection = ui_update_menu(selection - 1);
                break;
            default:
                LOGD("NO_ACTION\n");
                break;
        }
    }
    ui_end_menu();
    return chosen;
}

std::mutex &ui_lock() {
    return s_menu.lock;
}
