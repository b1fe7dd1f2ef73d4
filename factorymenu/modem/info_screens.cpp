// The software version and calibration screens of the root menu. They show what the system
// properties, the kernel and the modem (read once at start-up by the AT channel's information
// thread) say, and stay until any key. Relies on the text screen, the key queue, the
// properties and the handset's "/proc/version".
#include <cstdio>
#include <cstring>

#include "factorymenu/factory_log.h"
#include "factorymenu/modem/modem.h"
#include "factorymenu/ui/ui.h"
#include "platform/paths.h"
#include "platform/properties.h"

namespace {

constexpr const char *kKernelVersionPath = "/proc/version";
constexpr size_t kSegmentSize = 512;

// The kernel's one-line version text (at most 255 bytes), without its line break; false when
// the file cannot be opened.
bool read_kernel_version(char *buf, size_t size) {
    memset(buf, 0, size);
    FILE *f = handset_fopen(kKernelVersionPath, "r");
    if (!f) {
        LOGD("open %s fail!\n", kKernelVersionPath);
        return false;
    }
    size_t n = fread(buf, 1, size - 1, f);
    fclose(f);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = '\0';
    return true;
}

}  // namespace

int show_software_version() {
    ui_clear_screen();
    ui_draw_title("  手机软件版本信息");
    ui_set_color(UI_COLOR_WHITE);

    char release[PROPERTY_VALUE_MAX];
    char line[64];  // "Android " and as much of the release as fits
    property_get("ro.build.version.release", release, "");
    snprintf(line, sizeof line, "Android %.55s", release);
    int row = ui_print_at(3, 0, line);

    char description[PROPERTY_VALUE_MAX];
    property_get("ro.build.description", description, "");
    row = ui_print_at(row + 1, 0, description);

    char kernel[256];
    if (read_kernel_version(kernel, sizeof kernel)) row = ui_print_at(row + 1, 0, kernel);

    ui_print_at(row + 1, 0, modem_get_version());
    fb_flip();
    ui_wait_key();
    return 0;
}

// The calibration text is a run of records "<name>:<text>", the records after the first each
// named "BIT<n>". Each record's text is shown on its own rows; the final-test record is only
// logged.
int show_calibration_info() {
    ui_clear_screen();
    ui_draw_title("- 手机校准信息");
    ui_set_color(UI_COLOR_WHITE);

    const char *p = modem_get_calibration();
    int remaining = static_cast<int>(strlen(p));
    int row = 2;
    while (remaining > 0) {
        const char *colon = strchr(p, ':');
        if (!colon) break;
        const char *start = colon + 1;
        const char *bit = strstr(start, "BIT");
        size_t len;
        if (bit) {
            len = static_cast<size_t>(bit - start);
            remaining -= static_cast<int>(bit - p);
            p = bit;
        } else {
            len = strlen(start);
            remaining = 0;
        }
        char segment[kSegmentSize];
        if (len > sizeof segment - 1) len = sizeof segment - 1;
        memcpy(segment, start, len);
        segment[len] = '\0';
        LOGD("<%s>\n", segment);
        if (!strstr(segment, "Final Test")) row = ui_print_at(row, 0, segment);
    }
    fb_flip();
    ui_wait_key();
    return 0;
}
