// A hardware area of the simulated handset: the part of the root it builds from the scenario,
// what it serves while `handset-sim serve` runs, and the values `handset-sim set` changes.
//
// Each area lives in its own source unit under sim/areas/ and registers itself with SIM_AREA,
// so adding hardware never edits a shared table.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

struct SimContext {
    std::string root;                // the root directory on this machine
    const nlohmann::json &scenario;  // the whole scenario (a copy lives in ROOT/sim/scenario.json)

    // The path on this machine of a handset path, e.g. host("/dev/input/event0").
    std::string host(const std::string &handset_path) const { return root + handset_path; }
};

struct SimSetting {
    const char *name;
    const char *help;  // one line: the values it takes and what they mean
    // Returns 0, or -1 with a message for the user.
    int (*apply)(const SimContext &ctx, const std::string &value, std::string *error);
};

struct SimArea {
    const char *name;
    // Writes this area's files into the root. Optional. Returns 0, or -1 with a message.
    int (*build)(const SimContext &ctx, std::string *error);
    // Starts this area's service for `serve` and returns its state; stop ends and frees it.
    // Optional. A service must stop within a second of being asked.
    void *(*serve_start)(const SimContext &ctx);
    void (*serve_stop)(void *state);
    const SimSetting *settings;  // ends with an entry whose name is nullptr; may be nullptr
};

void sim_register_area(const SimArea &area);
// Registration order decides build order; areas are otherwise independent.
const SimArea *const *sim_areas(size_t *count);

#define SIM_AREA_CONCAT2(a, b) a##b
#define SIM_AREA_CONCAT(a, b) SIM_AREA_CONCAT2(a, b)
#define SIM_AREA(area)                                                \
    static const bool SIM_AREA_CONCAT(s_area_registered_, __LINE__) = \
        (sim_register_area(area), true)
