// The calibration screen's segmenter on any modem text: the records "<name>:<text>" split at
// each "BIT", every record's text shown on its own rows and the final-test record only
// logged. The screen and the modem are answered here, so the screen's own code runs alone:
// every segment it shows must be a string that lies inside its segment buffer.
//
// Input: the calibration text as the modem's answer left it (cut at the first zero byte).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "factorymenu/modem/modem.h"
#include "factorymenu/ui/ui.h"

namespace {

std::string s_calibration;
int s_rows_shown = 0;

}  // namespace

// What the screen calls, answered without a modem or a display.
const char *modem_get_calibration() {
    return s_calibration.c_str();
}
const char *modem_get_version() {
    return "";
}
void ui_clear_screen() {}
void ui_draw_title(const char *) {}
void ui_set_color(int) {}
int ui_print_at(int row, int, const char *text) {
    size_t len = strlen(text);  // must be a terminated string
    if (len >= 512 || len > s_calibration.size()) abort();
    s_rows_shown++;
    return row + 1;
}
void fb_flip() {}
int ui_wait_key() {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    s_calibration.assign(reinterpret_cast<const char *>(data), size);
    s_calibration.resize(strlen(s_calibration.c_str()));
    s_rows_shown = 0;
    show_calibration_info();
    // Each shown record takes at least one "BIT" or the colon of the first record.
    if (s_rows_shown > (int)s_calibration.size()) abort();
    return 0;
}
