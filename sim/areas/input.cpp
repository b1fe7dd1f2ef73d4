// The input devices: one FIFO "/dev/input/eventN" per device (N is '0'..'9' and then the
// characters after '9', as the kernel's minor numbers are listed), with the evdev sidecars the
// ioctl emulation answers from: "name", "keys" (the codes it can send) and, for a touch panel,
// "abs_N" for the multi-touch axes. A touch panel's virtual keys (the touch keys below the
// display) go into "/sys/board_properties/virtualkeys.<name>".
//
// Scenario section "input": {"devices": [...]}, each device {"name", "keys": [codes],
// "touch": {"x_max", "y_max", "x_min", "y_min"}, "virtual_keys": [{"code", "x", "y", "width",
// "height"}] (screen pixels), "virtual_keys_text": raw map text, "present"}. Without the
// section the handset has its keypad, a touch panel with menu, home and back below the display,
// and the headset button.
#include <cerrno>
#include <cstring>
#include <linux/input.h>
#include <string>
#include <sys/stat.h>

#include "sim/core/sim_files.h"
#include "sim/sim_area.h"

namespace {

constexpr int kMaxDevices = 16;
constexpr int kMaxContacts = 10;  // the panel's slots
constexpr long kMaxTrackingId = 65535;

nlohmann::json virtual_key(int code, int x) {
    return {{"code", code}, {"x", x}, {"y", 894}, {"width", 160}, {"height", 80}};
}

const nlohmann::json &default_devices() {
    static const nlohmann::json devices = nlohmann::json::array({
        {{"name", "quorvin-keypad"}, {"keys", {KEY_VOLUMEDOWN, KEY_VOLUMEUP, KEY_POWER}}},
        {{"name", "focaltech_ts"},
         {"touch", {{"x_max", 960}, {"y_max", 1708}}},
         {"virtual_keys",
          nlohmann::json::array({virtual_key(KEY_MENU, 80), virtual_key(KEY_HOMEPAGE, 240),
                                 virtual_key(KEY_BACK, 400)})}},
        {{"name", "headset-keyboard"}, {"keys", {KEY_MEDIA, KEY_END}}},
    });
    return devices;
}

std::string virtual_key_map(const nlohmann::json &keys) {
    std::string map;
    for (const auto &k : keys) {
        if (!k.is_object()) continue;
        if (!map.empty()) map += ":";
        map += "0x01:" + std::to_string(sim_json_int(k, "code", 0)) + ":" +
               std::to_string(sim_json_int(k, "x", 0)) + ":" +
               std::to_string(sim_json_int(k, "y", 0)) + ":" +
               std::to_string(sim_json_int(k, "width", 0)) + ":" +
               std::to_string(sim_json_int(k, "height", 0));
    }
    return map + "\n";
}

int build_device(const SimContext &ctx, const nlohmann::json &dev, int index, std::string *error) {
    std::string name = sim_json_string(dev, "name", "");
    if (name.empty() || name.find('/') != std::string::npos)
        return sim_fail(error, "input device %d needs a name without '/'", index);
    std::string node = "/dev/input/event" + std::string(1, (char)('0' + index));
    std::string side = ctx.host("/sim" + node + "/");
    if (sim_make_fifo(ctx.host(node), error) != 0 ||
        sim_write_file(side + "name", name + "\n", error) != 0)
        return -1;
    // Every program that opens the device gets its own copy of each report, as with evdev.
    if (mkdir((side + "readers").c_str(), 0755) != 0 && errno != EEXIST)
        return sim_fail(error, "cannot make %sreaders: %s", side.c_str(), strerror(errno));

    std::string keys;
    auto add_key = [&keys](long code) { keys += (keys.empty() ? "" : " ") + std::to_string(code); };
    auto k = dev.find("keys");
    if (k != dev.end() && k->is_array())
        for (const auto &code : *k)
            if (code.is_number_integer()) add_key(code.get<long>());

    auto t = dev.find("touch");
    if (t != dev.end() && t->is_object()) {
        add_key(BTN_TOUCH);
        const struct {
            int axis;
            long min, max;
        } axes[] = {
            {ABS_MT_SLOT, 0, kMaxContacts - 1},
            {ABS_MT_POSITION_X, sim_json_int(*t, "x_min", 0), sim_json_int(*t, "x_max", 960)},
            {ABS_MT_POSITION_Y, sim_json_int(*t, "y_min", 0), sim_json_int(*t, "y_max", 1708)},
            {ABS_MT_TRACKING_ID, 0, kMaxTrackingId},
        };
        for (const auto &a : axes) {
            std::string info =
                "0 " + std::to_string(a.min) + " " + std::to_string(a.max) + " 0 0 0\n";
            if (sim_write_file(side + "abs_" + std::to_string(a.axis), info, error) != 0) return -1;
        }
        std::string map = sim_json_string(dev, "virtual_keys_text", "");
        auto vk = dev.find("virtual_keys");
        if (map.empty() && vk != dev.end() && vk->is_array()) map = virtual_key_map(*vk);
        if (!map.empty() &&
            sim_write_file(ctx.host("/sys/board_properties/virtualkeys." + name), map, error) != 0)
            return -1;
    }
    return sim_write_file(side + "keys", keys + "\n", error);
}

int input_build(const SimContext &ctx, std::string *error) {
    const nlohmann::json &s = sim_section(ctx, "input");
    auto it = s.find("devices");
    const nlohmann::json &devices = it != s.end() && it->is_array() ? *it : default_devices();
    int index = 0;
    for (const auto &dev : devices) {
        if (!dev.is_object() || !sim_json_bool(dev, "present", true)) continue;
        if (index == kMaxDevices) return sim_fail(error, "at most %d input devices", kMaxDevices);
        if (build_device(ctx, dev, index, error) != 0) return -1;
        index++;
    }
    return 0;
}

const SimArea kInputArea = {"input", input_build, nullptr, nullptr, nullptr};

}  // namespace

SIM_AREA(kInputArea);
