// The headset jack as the kernel's headset switch shows it: "/sys/class/switch/h2w/state"
// holds 0 (nothing plugged), 1 (headset with microphone) or 2 (headset without microphone).
// The headset's button is the "headset-keyboard" input device (see input.cpp).
//
// Scenario section "headset": state (0|1|2), present (false: no headset switch at all).
#include <string>

#include "sim/core/sim_files.h"
#include "sim/sim_area.h"

namespace {

const char kState[] = "/sys/class/switch/h2w/state";

int headset_build(const SimContext &ctx, std::string *error) {
    const nlohmann::json &s = sim_section(ctx, "headset");
    if (!sim_json_bool(s, "present", true)) return 0;
    if (sim_write_file(ctx.host("/sys/class/switch/h2w/name"), "h2w\n", error) != 0) return -1;
    return sim_write_file(ctx.host(kState), std::to_string(sim_json_int(s, "state", 1)) + "\n",
                          error);
}

int set_headset(const SimContext &ctx, const std::string &value, std::string *error) {
    if (value != "0" && value != "1" && value != "2")
        return sim_fail(error, "want 0 (unplugged), 1 (with microphone) or 2 (without)");
    // The headset test keeps the state file open and reads it again and again.
    return sim_update_file(ctx.host(kState), value + "\n", error);
}

const SimSetting kHeadsetSettings[] = {
    {"headset", "0|1|2: unplugged, headset with microphone, headset without microphone",
     set_headset},
    {nullptr, nullptr, nullptr},
};

const SimArea kHeadsetArea = {"headset", headset_build, nullptr, nullptr, kHeadsetSettings};

}  // namespace

SIM_AREA(kHeadsetArea);
