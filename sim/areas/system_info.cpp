// The handset's system identity and init's services: properties from the scenario (written
// through the platform's own property store, so the programs read exactly what the platform
// wrote), each service's state, services that never change state ("stuck"), and the kernel's
// "/proc/version".
//
// Scenario sections "properties" {"key": "value"}, "services" {"name": "running" | "stopped" |
// {"state": ..., "stuck": true}} and "kernel" {"version": text}.
#include <cstdlib>
#include <string>

#include "platform/properties.h"
#include "sim/core/sim_files.h"
#include "sim/sim_area.h"

namespace {

const char kDefaultVersion[] =
    "Linux version 3.4.5-sim (build@factory) (gcc version 4.6.x) #1 SMP PREEMPT\n";

// The platform's property store lives in the root HANDSET_ROOT names; while the root is built
// it names this one.
class RootOverride {
  public:
    explicit RootOverride(const std::string &root) {
        const char *old = getenv("HANDSET_ROOT");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("HANDSET_ROOT", root.c_str(), 1);
    }
    ~RootOverride() {
        if (had_)
            setenv("HANDSET_ROOT", old_.c_str(), 1);
        else
            unsetenv("HANDSET_ROOT");
    }

  private:
    bool had_;
    std::string old_;
};

int build_properties(const SimContext &ctx, std::string *error) {
    auto props = ctx.scenario.find("properties");
    if (props == ctx.scenario.end() || !props->is_object()) return 0;
    RootOverride root(ctx.root);
    for (auto it = props->begin(); it != props->end(); ++it) {
        std::string value;
        if (it->is_string())
            value = it->get<std::string>();
        else if (it->is_number_integer())
            value = std::to_string(it->get<long>());
        else if (it->is_boolean())
            value = it->get<bool>() ? "1" : "0";
        else
            return sim_fail(error, "property %s must be a text or a number", it.key().c_str());
        if (property_set(it.key().c_str(), value.c_str()) != 0)
            return sim_fail(error, "property %s=%s is too long or cannot be stored",
                            it.key().c_str(), value.c_str());
    }
    return 0;
}

int build_services(const SimContext &ctx, std::string *error) {
    const nlohmann::json &services = sim_section(ctx, "services");
    RootOverride root(ctx.root);
    for (auto it = services.begin(); it != services.end(); ++it) {
        const std::string &name = it.key();
        if (name.empty() || name.find('/') != std::string::npos ||
            name.find('.') != std::string::npos)
            return sim_fail(error, "bad service name '%s'", name.c_str());
        std::string state =
            it->is_string() ? it->get<std::string>() : sim_json_string(*it, "state", "running");
        if (state != "running" && state != "stopped")
            return sim_fail(error, "service %s: state must be running or stopped", name.c_str());
        if (property_set(("init.svc." + name).c_str(), state.c_str()) != 0 ||
            sim_write_file(ctx.host("/sim/services/" + name), state + "\n", error) != 0)
            return sim_fail(error, "cannot record service %s", name.c_str());
        if (it->is_object() && sim_json_bool(*it, "stuck", false) &&
            sim_write_file(ctx.host("/sim/services/" + name + ".stuck"), "", error) != 0)
            return -1;
    }
    return 0;
}

int system_build(const SimContext &ctx, std::string *error) {
    if (build_properties(ctx, error) != 0 || build_services(ctx, error) != 0) return -1;
    const nlohmann::json &kernel = sim_section(ctx, "kernel");
    if (!sim_json_bool(kernel, "present", true)) return 0;
    return sim_write_file(ctx.host("/proc/version"),
                          sim_json_string(kernel, "version", kDefaultVersion), error);
}

const SimArea kSystemArea = {"system", system_build, nullptr, nullptr, nullptr};

}  // namespace

SIM_AREA(kSystemArea);
