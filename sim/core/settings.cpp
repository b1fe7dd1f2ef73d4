// `handset-sim set`: one hardware value changed by name. The names are the areas' own; this
// looks them up across every registered area, so an area adds a setting without touching a
// shared list.
#include <algorithm>
#include <cstring>
#include <vector>

#include "sim/core/sim_files.h"
#include "sim/core/sim_root.h"
#include "sim/sim.h"
#include "sim/sim_area.h"

namespace {

std::vector<const SimSetting *> all_settings() {
    std::vector<const SimSetting *> out;
    size_t count = 0;
    const SimArea *const *areas = sim_areas(&count);
    for (size_t i = 0; i < count; i++)
        for (const SimSetting *s = areas[i]->settings; s && s->name; s++) out.push_back(s);
    std::sort(out.begin(), out.end(), [](const SimSetting *a, const SimSetting *b) {
        return strcmp(a->name, b->name) < 0;
    });
    return out;
}

}  // namespace

std::string sim_set_help() {
    std::string out = "Settings (handset-sim set ROOT NAME VALUE):\n";
    size_t width = 0;
    auto settings = all_settings();
    for (const SimSetting *s : settings) width = std::max(width, strlen(s->name));
    for (const SimSetting *s : settings) {
        out += "  " + std::string(s->name) + std::string(width + 2 - strlen(s->name), ' ');
        out += std::string(s->help ? s->help : "") + "\n";
    }
    return out;
}

std::vector<SimSettingInfo> sim_settings() {
    std::vector<SimSettingInfo> out;
    for (const SimSetting *s : all_settings()) out.push_back({s->name, s->help ? s->help : ""});
    return out;
}

int sim_set(const std::string &root_arg, const std::string &name, const std::string &value,
            std::string *error) {
    std::string root = sim_absolute_root(root_arg);
    // Names and values come from the command line and from the web view's requests alike.
    if (sim_check_name(name, "a setting's name", error) != 0) return -1;
    if (value.find_first_of(std::string("\0\r\n", 3)) != std::string::npos)
        return sim_fail(error, "%s: a value is one line of text, without NUL bytes", name.c_str());
    nlohmann::json scenario;
    if (sim_load_root_scenario(root, &scenario, error) != 0) return -1;
    for (const SimSetting *s : all_settings()) {
        if (name != s->name) continue;
        SimContext ctx{root, scenario};
        std::string why;
        if (s->apply(ctx, value, &why) != 0)
            return sim_fail(error, "%s %s: %s", name.c_str(), value.c_str(), why.c_str());
        return 0;
    }
    return sim_fail(error, "unknown setting '%s' (`handset-sim set ROOT help` lists them)",
                    name.c_str());
}
