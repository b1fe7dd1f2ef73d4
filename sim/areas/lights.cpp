// The lights, vibrator and camera flash of the simulated handset: the lights the lights module
// (sim/modules/lights) offers ("/sim/lights/devices"), the backlight and LED sysfs files they
// drive, the vibrator's timed output and the flash test driver's value file. The sysfs files
// are made only when no other area made them first.
//
// Scenario section "lights" (every key optional):
//   "devices": {"backlight"|"keyboard"|"buttons": "ok" | "fail" | "none"}  a light that works,
//              refuses every setting, or is missing (default: all three work)
//   "lcd_max": N, "key_max": N   the backlights' maximum brightness (default 255)
//   "key_backlight": true|false  the key backlight LED exists (default true); without it the
//                                keyboard and buttons lights are missing too
//   "vibrator": true|false       the vibrator's timed output exists (default true)
//   "flash": true|false          the flash test driver's file exists (default true)
#include <string>

#include "sim/core/sim_files.h"
#include "sim/sim_area.h"

namespace {

const char kDevices[] = "/sim/lights/devices";
const char kLcd[] = "/sys/class/backlight/quorvin_backlight/";
const char kKeys[] = "/sys/class/leds/keyboard-backlight/";
const char kVibrator[] = "/sys/class/timed_output/vibrator/enable";
const char kFlash[] = "/sys/class/flash_test/flash_test/flash_value";

const struct {
    const char *name;
    const char *sysfs;
} kLights[] = {
    {"backlight", "/sys/class/backlight/quorvin_backlight/brightness"},
    {"keyboard", "/sys/class/leds/keyboard-backlight/brightness"},
    {"buttons", "/sys/class/leds/keyboard-backlight/brightness"},
};

int write_if_absent(const SimContext &ctx, const std::string &path, const std::string &text,
                    std::string *error) {
    std::string old;
    if (sim_read_file(ctx.host(path), &old) == 0) return 0;
    return sim_write_file(ctx.host(path), text, error);
}

std::string device_line(const char *name, const char *sysfs, const std::string &mode) {
    if (mode == "none") return std::string();
    return std::string(name) + " " + sysfs + (mode == "fail" ? " fail" : "") + "\n";
}

int write_devices(const SimContext &ctx, const nlohmann::json &modes, std::string *error) {
    std::string text;
    for (const auto &light : kLights) {
        std::string mode = sim_json_string(modes, light.name, "ok");
        if (mode != "ok" && mode != "fail" && mode != "none")
            return sim_fail(error, "light %s: want ok, fail or none", light.name);
        text += device_line(light.name, light.sysfs, mode);
    }
    return sim_write_file(ctx.host(kDevices), text, error);
}

int lights_build(const SimContext &ctx, std::string *error) {
    const nlohmann::json &s = sim_section(ctx, "lights");
    bool keys = sim_json_bool(s, "key_backlight", true);
    // Without a key backlight LED the keyboard and buttons lights are missing unless the
    // scenario names them.
    nlohmann::json modes =
        keys ? nlohmann::json::object() : nlohmann::json{{"keyboard", "none"}, {"buttons", "none"}};
    auto d = s.find("devices");
    if (d != s.end() && d->is_object()) modes.update(*d);
    if (write_devices(ctx, modes, error) != 0) return -1;
    std::string lcd_max = std::to_string(sim_json_int(s, "lcd_max", 255)) + "\n";
    std::string key_max = std::to_string(sim_json_int(s, "key_max", 255)) + "\n";
    if (write_if_absent(ctx, std::string(kLcd) + "max_brightness", lcd_max, error) != 0 ||
        write_if_absent(ctx, std::string(kLcd) + "brightness", lcd_max, error) != 0)
        return -1;
    if (keys && (write_if_absent(ctx, std::string(kKeys) + "max_brightness", key_max, error) != 0 ||
                 write_if_absent(ctx, std::string(kKeys) + "brightness", "0\n", error) != 0))
        return -1;
    if (sim_json_bool(s, "vibrator", true) && write_if_absent(ctx, kVibrator, "0\n", error) != 0)
        return -1;
    if (sim_json_bool(s, "flash", true) && write_if_absent(ctx, kFlash, "0x00\n", error) != 0)
        return -1;
    return sim_mkdirs(ctx.host("/sim/lights")) == 0 ? 0
                                                    : sim_fail(error, "cannot make /sim/lights");
}

// "NAME:ok|fail|none" for one light; the others keep what they have.
int set_light(const SimContext &ctx, const std::string &value, std::string *error) {
    size_t colon = value.find(':');
    std::string name = value.substr(0, colon);
    std::string mode = colon == std::string::npos ? "" : value.substr(colon + 1);
    nlohmann::json modes = nlohmann::json::object();
    std::string text;
    sim_read_file(ctx.host(kDevices), &text);
    bool known = false;
    for (const auto &light : kLights) {
        std::string cur = "none";
        std::string prefix = std::string(light.name) + " ";
        for (const std::string &line : sim_lines(text)) {
            if (line.compare(0, prefix.size(), prefix) == 0)
                cur = line.size() > 5 && line.compare(line.size() - 5, 5, " fail") == 0 ? "fail"
                                                                                        : "ok";
        }
        if (name == light.name) {
            cur = mode;
            known = true;
        }
        modes[light.name] = cur;
    }
    if (!known)
        return sim_fail(error, "want NAME:ok|fail|none with NAME backlight, keyboard or buttons");
    return write_devices(ctx, modes, error);
}

int set_flash(const SimContext &ctx, const std::string &value, std::string *error) {
    if (value == "1") return write_if_absent(ctx, kFlash, "0x00\n", error);
    if (value == "0")
        return sim_remove_tree(ctx.host("/sys/class/flash_test")) == 0
                   ? 0
                   : sim_fail(error, "cannot remove the flash driver");
    return sim_fail(error, "want 0 or 1");
}

const SimSetting kLightSettings[] = {
    {"light",
     "NAME:ok|fail|none: the light backlight, keyboard or buttons works, fails or is missing",
     set_light},
    {"flash", "0|1: the flash test driver is missing or present", set_flash},
    {nullptr, nullptr, nullptr},
};

const SimArea kLightsArea = {"lights", lights_build, nullptr, nullptr, kLightSettings};

}  // namespace

SIM_AREA(kLightsArea);
