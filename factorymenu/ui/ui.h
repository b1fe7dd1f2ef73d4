// The text screen and the menu engine on top of the framebuffer drawing.
//
// The screen is a grid of 35-pixel text rows with 18-pixel ASCII cells (at most 32 rows and
// 63 columns); text in row r has its baseline at r * 35 + 34. Test screens are built from the
// drawing operations below (no lock; one thread draws at a time) plus fb_flip, fb_fill_rect,
// fb_width and fb_height, and wait for the operator with the key queue operations. The menu
// state is guarded by the UI lock.
#pragma once

#include <mutex>

#include "factorymenu/ui/verdict.h"
#include "factorymenu/ui/fb.h"
#include "factorymenu/ui/key_queue.h"

enum : int {
    UI_CHAR_WIDTH = 18,
    UI_ROW_HEIGHT = 35,
    UI_MAX_ROWS = 32,
    UI_MAX_COLS = 63,
    // Bytes of the menu title field and of each menu row field: room for a whole line of a
    // wide screen, so that the screen's width, not the field, decides where a text is cut.
    UI_MENU_TITLE_SIZE = 256,
    UI_MENU_ROW_SIZE = 256,
    UI_LINE_SIZE = 256,  // bytes of the line buffer of ui_print_at
};

// Palette indexes for ui_set_color.
enum : int {
    UI_COLOR_WHITE = 0,
    UI_COLOR_BLACK = 1,
    UI_COLOR_RED = 2,  // fail
    UI_COLOR_BLUE = 3,
    UI_COLOR_GREEN = 4,  // pass
    UI_COLOR_BACKGROUND = 5,
    UI_COLOR_MENU_TEXT = 6,  // and the separator line
    UI_COLOR_BAR = 7,        // title bar and bottom bar
    UI_COLOR_BAR_TEXT = 8,   // title text and soft-key labels
    UI_COLOR_HIGHLIGHT = 9,  // bar of the selected menu row
    UI_COLOR_SELECTED_TEXT = 10,
    UI_COLOR_COUNT = 11,
};

// Menu actions of device_handle_key.
enum : int {
    NO_ACTION = -1,
    HIGHLIGHT_UP = -2,
    HIGHLIGHT_DOWN = -3,
    SELECT_ITEM = -4,
    GO_BACK = -5,
};

// Screen set-up: graphics, input devices, text geometry, then the input thread. A later call
// starts the graphics and the geometry afresh; the devices and the thread stay from the first.
void ui_init();
// Ends what ui_init started: the input thread stops and its devices close, the framebuffer
// goes back to the console, and the menu, its notice, the text layer and the queued keys are
// forgotten. The program never calls it (it runs until the handset goes off); tests do, so that
// the next case starts its screen afresh in a root of its own.
void ui_exit();
void ui_set_text_visible(int visible);
int ui_text_visible();
// The text geometry fixed by ui_init (0 before).
int ui_text_rows();
int ui_text_cols();

// Drawing for test screens (into the back buffer; nothing is visible before fb_flip).
void ui_clear_screen();
void ui_draw_title(const char *text);
void ui_set_color(int index);
// Wrapped UTF-8 text from (row, column) in the current colour; returns the row after it.
int ui_print_at(int row, int column, const char *text);
void ui_clear_rows(int row, int count);
// Labels may be nullptr (absent).
void ui_draw_softkeys(const char *left, const char *middle, const char *right);
void ui_show_softkeys(const char *left, const char *middle, const char *right);
// Shows the labels (if any) and waits for menu (pass), home (fail) or back (no verdict).
TestResult ui_wait_verdict(const char *left, const char *middle, const char *right);
void ui_draw_row_text(int row, const char *text);
// Byte length of the first n characters of the text (stops at its end).
int utf8_prefix_bytes(const char *text, int n);

// Menu engine. `entries` are titles in display order, ended by nullptr; the title and each
// entry are drawn whole when they fit the screen's width, otherwise cut after the last whole
// character that fits. Returns the chosen index, or -1 when the operator went back (never in
// a root menu).
int ui_get_menu_selection(const char *title, const char *const *entries, int root, int initial);
int ui_start_menu(const char *title, const char *const *entries, int initial);
int ui_update_menu(int selection);
void ui_end_menu();
// Redraws the whole screen from the menu state; call with the UI lock held.
void ui_redraw();
// A warning that every menu shows in red in its bottom band until it changes (nullptr: none).
void ui_set_menu_notice(const char *text);
int device_handle_key(int key, int visible);

// The UI lock: guards the menu state and the text-visible flag.
std::mutex &ui_lock();
