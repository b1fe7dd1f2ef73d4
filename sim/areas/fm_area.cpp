// The FM receiver of the simulated handset as the "fm" hardware module sees it: the settings
// it reads ("sim/fm.json": the station on air, its strength, a broken receiver) and the folder
// where it records what it was told ("sim/fm/state", "sim/fm/requests").
//
// Scenario section "fm" (every key optional; see sim/modules/fm/fm_defaults.h): present,
// station_khz, rssi_dbm, band_khz [low, high], tune_fails.
#include <string>

#include "sim/core/sim_files.h"
#include "sim/modules/fm/fm_defaults.h"
#include "sim/modules/sim_module.h"
#include "sim/sim_area.h"

namespace {

const char kSettings[] = "/sim/fm.json";

int fm_build(const SimContext &ctx, std::string *error) {
    nlohmann::json cfg = simmod::merged(kFmDefaults, sim_section(ctx, "fm"));
    if (sim_mkdirs(ctx.host("/sim/fm")) != 0)
        return sim_fail(error, "cannot make %s", ctx.host("/sim/fm").c_str());
    return sim_write_module_settings(ctx, kSettings, cfg, error);
}

int update(const SimContext &ctx, const nlohmann::json &change, std::string *error) {
    return sim_update_module_settings(ctx, kSettings, kFmDefaults, change, error);
}

int set_fm(const SimContext &ctx, const std::string &value, std::string *error) {
    if (value == "ok") return update(ctx, {{"present", true}, {"tune_fails", false}}, error);
    if (value == "absent") return update(ctx, {{"present", false}}, error);
    if (value == "tune-fail") return update(ctx, {{"present", true}, {"tune_fails", true}}, error);
    return sim_fail(error, "want ok, absent or tune-fail");
}

int set_rssi(const SimContext &ctx, const std::string &value, std::string *error) {
    long dbm;
    if (!sim_parse_long(value, &dbm) || dbm > 0 || dbm < -130)
        return sim_fail(error, "want a strength in dBm, -130 to 0");
    return update(ctx, {{"rssi_dbm", dbm}}, error);
}

const SimSetting kFmSettings[] = {
    {"fm", "ok|absent|tune-fail: a working receiver, none, one that fails every tune", set_fm},
    {"fm.rssi", "-130..0: the station's signal strength in dBm", set_rssi},
    {nullptr, nullptr, nullptr},
};

const SimArea kFmArea = {"fm", fm_build, nullptr, nullptr, kFmSettings};

}  // namespace

SIM_AREA(kFmArea);
