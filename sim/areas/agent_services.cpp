// What the test agent's test mode finds on the simulated handset: the services it starts and
// stops ("media", "bootanim", "netd", "surfaceflinger", "zygote"), running unless the
// scenario's "services" section says otherwise, and the processes of a running framework as
// "/proc/PID/status" folders.
//
// Scenario section "autotst", key "processes": {"PID": "NAME", ...} replaces the default
// framework (whose system_server has pid 512). The kernel's wake lock files
// "/sys/power/wake_lock" and "wake_unlock" are made here too, as the agent holds a lock.
#include <map>
#include <string>
#include <unistd.h>

#include "sim/core/sim_files.h"
#include "sim/sim_area.h"

namespace {

const char *const kServices[] = {"media", "bootanim", "netd", "surfaceflinger", "zygote"};

const std::map<std::string, std::string> &default_processes() {
    static const std::map<std::string, std::string> p = {
        {"1", "init"},
        {"98", "servicemanager"},
        {"101", "netd"},
        {"104", "surfaceflinger"},
        {"106", "mediaserver"},
        {"107", "zygote"},
        {"512", "system_server"},
    };
    return p;
}

// The root's property store as key/value lines, kept in order.
int load_properties(const SimContext &ctx, std::map<std::string, std::string> *props) {
    std::string text;
    if (sim_read_file(ctx.host("/sim/properties"), &text) != 0) return 0;  // none yet
    for (const std::string &line : sim_lines(text)) {
        size_t eq = line.find('=');
        if (!line.empty() && line[0] != '#' && eq != std::string::npos)
            (*props)[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return 0;
}

int agent_services_build(const SimContext &ctx, std::string *error) {
    // The scenario's "services" section (the system area) decides the services it names; the
    // others a running framework has are running.
    const nlohmann::json &named = sim_section(ctx, "services");
    std::map<std::string, std::string> props;
    load_properties(ctx, &props);
    bool changed = false;
    for (const char *name : kServices) {
        std::string key = std::string("init.svc.") + name;
        if (named.contains(name) || props.count(key)) continue;
        props[key] = "running";
        changed = true;
        if (sim_write_file(ctx.host(std::string("/sim/services/") + name), "running\n", error) != 0)
            return -1;
    }
    if (changed) {
        std::string text;
        for (const auto &kv : props) text += kv.first + "=" + kv.second + "\n";
        if (sim_write_file(ctx.host("/sim/properties"), text, error) != 0) return -1;
    }

    const nlohmann::json &s = sim_section(ctx, "autotst");
    auto it = s.find("processes");
    std::map<std::string, std::string> procs = default_processes();
    if (it != s.end() && it->is_object()) {
        procs.clear();
        for (const auto &kv : it->items()) {
            long pid;
            if (!sim_parse_long(kv.key(), &pid) || pid <= 0 || !kv.value().is_string())
                return sim_fail(error, "autotst.processes: \"%s\" must be a pid with a name",
                                kv.key().c_str());
            procs[kv.key()] = kv.value().get<std::string>();
        }
    }
    for (const char *file : {"/sys/power/wake_lock", "/sys/power/wake_unlock"}) {
        if (access(ctx.host(file).c_str(), F_OK) != 0 &&
            sim_write_file(ctx.host(file), "", error) != 0)
            return -1;
    }
    for (const auto &kv : procs) {
        std::string status =
            "Name:\t" + kv.second + "\nState:\tS (sleeping)\nPid:\t" + kv.first + "\n";
        if (sim_write_file(ctx.host("/proc/" + kv.first + "/status"), status, error) != 0)
            return -1;
    }
    return 0;
}

const SimArea kAgentServicesArea = {"agent_services", agent_services_build, nullptr, nullptr,
                                    nullptr};

}  // namespace

SIM_AREA(kAgentServicesArea);
