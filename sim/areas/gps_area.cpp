// The GNSS receiver of the simulated handset: the settings the "gps" hardware module reads
// ("sim/gps.json": initialisation time and failure, satellites in view over time, position).
//
// Scenario section "gps" (every key optional; see sim/modules/gps/gps_defaults.h): present,
// init_status, init_delay_ms, report_ms, visible [counts], satellites [{prn, snr, elevation,
// azimuth}], fix_after, location {latitude, longitude, altitude, speed, bearing, accuracy}.
#include <string>

#include "sim/core/sim_files.h"
#include "sim/modules/gps/gps_defaults.h"
#include "sim/modules/sim_module.h"
#include "sim/sim_area.h"

namespace {

const char kSettings[] = "/sim/gps.json";

int gps_build(const SimContext &ctx, std::string *error) {
    nlohmann::json cfg = simmod::merged(kGpsDefaults, sim_section(ctx, "gps"));
    return sim_write_module_settings(ctx, kSettings, cfg, error);
}

int update(const SimContext &ctx, const nlohmann::json &change, std::string *error) {
    return sim_update_module_settings(ctx, kSettings, kGpsDefaults, change, error);
}

int set_gps(const SimContext &ctx, const std::string &value, std::string *error) {
    if (value == "ok")
        return update(ctx, {{"present", true}, {"init_status", 0}, {"init_delay_ms", 20}}, error);
    if (value == "absent") return update(ctx, {{"present", false}}, error);
    if (value == "init-fail") return update(ctx, {{"present", true}, {"init_status", -1}}, error);
    if (value == "slow") return update(ctx, {{"present", true}, {"init_delay_ms", 3000}}, error);
    return sim_fail(error, "want ok, absent, init-fail or slow");
}

int set_satellites(const SimContext &ctx, const std::string &value, std::string *error) {
    long n;
    if (!sim_parse_long(value, &n) || n < 0 || n > 32) return sim_fail(error, "want 0 to 32");
    return update(ctx, {{"visible", nlohmann::json::array({n})}}, error);
}

const SimSetting kGpsSettings[] = {
    {"gps",
     "ok|absent|init-fail|slow: a working receiver, none, one that fails to initialise, "
     "one that takes 3 s to initialise",
     set_gps},
    {"gps.satellites", "0..32: satellites in view in every report from now on", set_satellites},
    {nullptr, nullptr, nullptr},
};

const SimArea kGpsArea = {"gps", gps_build, nullptr, nullptr, kGpsSettings};

}  // namespace

SIM_AREA(kGpsArea);
