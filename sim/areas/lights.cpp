// The backlights, the vibrator and the camera flash as sysfs files: the display backlight
// ("quorvin_backlight") and the key backlight LED with their maxima and levels, the timed
// vibrator and the flash test driver's value. The programs write them; tests read them back.
//
// Scenario section "lights": lcd_max, lcd_level, key_max, key_level, key_backlight (false: the
// handset has no key backlight), vibrator (false: no vibrator), flash (false: no flash).
#include <string>

#include "sim/core/sim_files.h"
#include "sim/sim_area.h"

namespace {

int write_number(const SimContext &ctx, const char *path, long value, std::string *error) {
    return sim_write_file(ctx.host(path), std::to_string(value) + "\n", error);
}

int lights_build(const SimContext &ctx, std::string *error) {
    const nlohmann::json &s = sim_section(ctx, "lights");
    long lcd_max = sim_json_int(s, "lcd_max", 255);
    if (write_number(ctx, "/sys/class/backlight/quorvin_backlight/max_brightness", lcd_max, error) ||
        write_number(ctx, "/sys/class/backlight/quorvin_backlight/brightness",
                     sim_json_int(s, "lcd_level", lcd_max), error))
        return -1;
    if (sim_json_bool(s, "key_backlight", true)) {
        long key_max = sim_json_int(s, "key_max", 255);
        if (write_number(ctx, "/sys/class/leds/keyboard-backlight/max_brightness", key_max,
                         error) ||
            write_number(ctx, "/sys/class/leds/keyboard-backlight/brightness",
                         sim_json_int(s, "key_level", 0), error))
            return -1;
    }
    if (sim_json_bool(s, "vibrator", true) &&
        write_number(ctx, "/sys/class/timed_output/vibrator/enable", 0, error))
        return -1;
    if (sim_json_bool(s, "flash", true) &&
        sim_write_file(ctx.host("/sys/class/flash_test/flash_test/flash_value"), "0x00\n", error))
        return -1;
    return 0;
}

const SimArea kLightsArea = {"lights", lights_build, nullptr, nullptr, nullptr};

}  // namespace

SIM_AREA(kLightsArea);
