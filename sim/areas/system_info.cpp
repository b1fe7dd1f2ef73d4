// The handset's system identity and init's services: properties from the scenario (written
// through the platform's own property store, so the programs read exactly what the platform
// wrote), each service's state, services that never change state ("stuck"), and the kernel's
// "/proc/version".
//
// Scenario sections "properties" {"key": "value"}, "services" {"name": "running" | "stopped" |
// {"state": ..., "stuck": true}} and "kernel" {"version": text}. The serial number
// ("ro.serialno") is the handset's identity (identity.h).
#include <string>

#include "platform/properties.h"
#include "sim/areas/identity.h"
#include "sim/areas/root_override.h"
#include "sim/core/sim_files.h"
#include "sim/sim_area.h"

namespace {

// Writes the system-wide part of a handset root: properties, the serial number, each service's
// state and the kernel version text. system_build runs the steps in a fixed order and stops at the
// first failure, and what earlier steps wrote then stays. A service's state is kept twice, as an
// init.svc property and as a file under /sim/services. set_serial changes the serial number of a
// root later, through the same property that build_serial fills.
const char kDefaultVersion[] =
    "Linux version 3.4.5-sim (build@factory) (gcc version 4.6.x) #1 SMP PREEMPT\n";

// An absent section, or one that is not an object, counts as nothing to do rather than an error.
// Text is stored as it is, 42 becomes "42" and true becomes "1"; a fraction such as 1.5, a null or
// a list stops the build.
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

// Runs after build_properties, so the serial number from the identity is written last even if the
// "properties" section names ro.serialno too.
int build_serial(const SimContext &ctx, std::string *error) {
    SimIdentity id;
    if (sim_identity(ctx, &id, error) != 0) return -1;
    RootOverride root(ctx.root);
    if (property_set("ro.serialno", id.serial.c_str()) != 0)
        return sim_fail(error, "cannot store the serial number %s", id.serial.c_str());
    return 0;
}

int build_services(const SimContext &ctx, std::string *error) {
    const nlohmann::json &services = sim_section(ctx, "services");
    RootOverride root(ctx.root);
    for (auto it = services.begin(); it != services.end(); ++it) {
        const std::string &name = it.key();
        // The name becomes a file name and a property suffix. A slash would point into another
        // folder, and a dot could clash with a marker: a service "a.stuck" would write the same
        // file as the stuck mark of "a".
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
        // The mark is an empty file beside the state file, so its presence alone carries the
        // meaning. Only the object form of a service can ask for it.
        if (it->is_object() && sim_json_bool(*it, "stuck", false) &&
            sim_write_file(ctx.host("/sim/services/" + name + ".stuck"), "", error) != 0)
            return -1;
    }
    return 0;
}

int system_build(const SimContext &ctx, std::string *error) {
    if (build_properties(ctx, error) != 0 || build_serial(ctx, error) != 0 ||
        build_services(ctx, error) != 0)
        return -1;
    // With "present" false the build succeeds without writing /proc/version. The text is written
    // with no newline added, which is why the default carries its own.
    const nlohmann::json &kernel = sim_section(ctx, "kernel");
    if (!sim_json_bool(kernel, "present", true)) return 0;
    return sim_write_file(ctx.host("/proc/version"),
                          sim_json_string(kernel, "version", kDefaultVersion), error);
}

// Both "none" and an empty value store an empty serial number and skip the validity check; other
// text must pass it before the store is touched.
int set_serial(const SimContext &ctx, const std::string &value, std::string *error) {
    std::string serial = value == "none" ? "" : value;
    if (!serial.empty() && !sim_serial_valid(serial))
        return sim_fail(error, "expected printable ASCII without blanks (at most 91), or none");
    RootOverride root(ctx.root);
    if (property_set("ro.serialno", serial.c_str()) != 0)
        return sim_fail(error, "the property store cannot be written");
    return 0;
}

// The row of nulls ends the table, so new settings go above it.
const SimSetting kSystemSettings[] = {
    {"serial", "TEXT|none: the handset's serial number (the property ro.serialno)", set_serial},
    {nullptr, nullptr, nullptr},
};

const SimArea kSystemArea = {"system", system_build, nullptr, nullptr, kSystemSettings};

}  // namespace

SIM_AREA(kSystemArea);
