// The kernel test driver of the simulated handset: the module image
// "/system/lib/modules/autotst.ko", the module hooks that make "/dev/autotst" appear when the
// module is inserted and go when it is removed, and the values the driver answers with
// (sidecar files in "/sim/dev/autotst/", see platform/emulation/autotst.cpp).
//
// Scenario section "autotst" (every key optional):
//   "i2c":    {"BB-AA-RR": value}   register RR of device AA on bus BB (hex), value 0..255
//   "gpio":   {"N": level}          input levels of GPIO pins
//   "keypad": {"KEY": gpio}         the GPIO number the driver reports for a key code
//   "node":   false                 the module loads but makes no device node
//   "busy":   N                     the module refuses its next N removals (-1: all)
//   "fail":   ["gpio_get", ...]     requests that fail with EIO
#include <cstdio>
#include <linux/input.h>
#include <string>

#include "sim/core/sim_files.h"
#include "sim/sim_area.h"

namespace {

const char kSidecar[] = "/sim/dev/autotst/";

// A healthy handset: a panel controller on bus 2 answering 0x5A at 3C/00, a pin that reads
// high, and the three side keys wired to the keypad.
const nlohmann::json &default_section() {
    static const nlohmann::json d = {
        {"i2c", {{"02-3c-00", 0x5a}, {"02-3c-01", 0x12}, {"01-48-00", 0x80}}},
        {"gpio", {{"5", 1}, {"6", 0}}},
        {"keypad",
         {{std::to_string(KEY_VOLUMEDOWN), 37},
          {std::to_string(KEY_VOLUMEUP), 36},
          {std::to_string(KEY_POWER), 35}}},
    };
    return d;
}

// The sections keyed by a number (a pin, a key code), and the sidecar each value goes to.
const struct {
    const char *section;
    const char *prefix;
    const char *what;  // what the key and value must be
} kNumbered[] = {
    {"gpio", "gpio-", "a pin number with a level"},
    {"keypad", "kpd-", "a key code with a GPIO number"},
};

const nlohmann::json &section_or_default(const nlohmann::json &s, const char *key) {
    auto it = s.find(key);
    if (it != s.end() && it->is_object()) return *it;
    return default_section()[key];
}

// "2-3C-0" or "02-3c-00" -> "02-3c-00"; false when it is not three hex numbers.
bool i2c_key(const std::string &text, std::string *out) {
    unsigned bus, addr, reg;
    char tail;
    if (sscanf(text.c_str(), "%x-%x-%x%c", &bus, &addr, &reg, &tail) != 3 || bus > 0xff ||
        addr > 0xffff || reg > 0xffff)
        return false;
    char name[32];
    snprintf(name, sizeof name, "i2c-%02x-%02x-%02x", bus, addr, reg);
    *out = name;
    return true;
}

int write_value(const SimContext &ctx, const std::string &name, long value, std::string *error) {
    return sim_write_file(ctx.host(kSidecar + name), std::to_string(value) + "\n", error);
}

int autotst_build(const SimContext &ctx, std::string *error) {
    const nlohmann::json &s = sim_section(ctx, "autotst");
    if (sim_write_kernel_module(ctx, "/system/lib/modules/autotst.ko", "autotst", error) != 0)
        return -1;
    bool node = sim_json_bool(s, "node", true);
    if (sim_write_module_hook(ctx, "autotst", "load",
                              node ? ": > \"$HANDSET_ROOT/dev/autotst\"\n" : "", error) != 0 ||
        sim_write_module_hook(ctx, "autotst", "unload", "rm -f \"$HANDSET_ROOT/dev/autotst\"\n",
                              error) != 0)
        return -1;
    long busy = sim_json_int(s, "busy", 0);
    if (busy != 0 && sim_write_file(ctx.host("/sim/modules/autotst.busy"),
                                    busy > 0 ? std::to_string(busy) + "\n" : "", error) != 0)
        return -1;

    for (const auto &kv : section_or_default(s, "i2c").items()) {
        std::string name;
        if (!i2c_key(kv.key(), &name) || !kv.value().is_number_integer())
            return sim_fail(error,
                            "autotst.i2c: \"%s\" must be \"BUS-ADDR-REG\" (hex) with a number",
                            kv.key().c_str());
        if (write_value(ctx, name, kv.value().get<long>() & 0xff, error) != 0) return -1;
    }
    for (const auto &n : kNumbered) {
        for (const auto &kv : section_or_default(s, n.section).items()) {
            long number;
            if (!sim_parse_long(kv.key(), &number) || number < 0 || !kv.value().is_number_integer())
                return sim_fail(error, "autotst.%s: \"%s\" must be %s", n.section, kv.key().c_str(),
                                n.what);
            if (write_value(ctx, n.prefix + std::to_string(number), kv.value().get<long>(),
                            error) != 0)
                return -1;
        }
    }
    if (sim_write_fail_markers(ctx, kSidecar, s, error) != 0) return -1;
    // A rebuilt root starts with an empty record of requests.
    return sim_write_file(ctx.host(std::string(kSidecar) + "requests"), "", error);
}

// "KEY=VALUE" -> both parts, VALUE a number.
bool split_setting(const std::string &text, std::string *key, long *value) {
    size_t eq = text.find('=');
    if (eq == std::string::npos) return false;
    *key = text.substr(0, eq);
    return sim_parse_long(text.substr(eq + 1), value) ||
           sscanf(text.c_str() + eq + 1, "%li", value) == 1;
}

int set_i2c(const SimContext &ctx, const std::string &value, std::string *error) {
    std::string key, name;
    long v;
    if (!split_setting(value, &key, &v) || !i2c_key(key, &name) || v < 0 || v > 255)
        return sim_fail(error, "autotst.i2c: expected BUS-ADDR-REG=VALUE (hex address), not \"%s\"",
                        value.c_str());
    return write_value(ctx, name, v, error);
}

int set_gpio(const SimContext &ctx, const std::string &value, std::string *error) {
    std::string key;
    long pin, level;
    if (!split_setting(value, &key, &level) || !sim_parse_long(key, &pin) || pin < 0)
        return sim_fail(error, "autotst.gpio: expected PIN=LEVEL, not \"%s\"", value.c_str());
    return write_value(ctx, "gpio-" + std::to_string(pin), level, error);
}

const SimSetting kAutotstSettings[] = {
    {"autotst.i2c", "BUS-ADDR-REG=VALUE: the value an I2C register answers (hex address)", set_i2c},
    {"autotst.gpio", "PIN=LEVEL: the level a GPIO pin reads", set_gpio},
    {nullptr, nullptr, nullptr},
};

const SimArea kAutotstArea = {"autotst", autotst_build, nullptr, nullptr, kAutotstSettings};

}  // namespace

SIM_AREA(kAutotstArea);
