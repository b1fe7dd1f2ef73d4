// The Bluetooth chip of the simulated handset: the settings the "bluetooth" hardware module
// reads ("sim/bluetooth.json": the devices an inquiry finds, delays, failures), the stack's
// folder "/data/misc/bluedroid" and, when the scenario wants it, the stored local address
// "/data/misc/bluedroid/btmac.txt".
//
// Scenario section "bluetooth" (every key optional; see
// sim/modules/bluetooth/bluetooth_defaults.h): present, init_status, enable_status,
// enable_delay_ms, disable_delay_ms, discovery_ms, local_address, devices [{address, name,
// rssi, delay_ms, reports}], and address_file (default true: write btmac.txt).
#include <string>

#include "sim/core/sim_files.h"
#include "sim/modules/bluetooth/bluetooth_defaults.h"
#include "sim/modules/sim_module.h"
#include "sim/sim_area.h"

namespace {

const char kSettings[] = "/sim/bluetooth.json";

int bluetooth_build(const SimContext &ctx, std::string *error) {
    const nlohmann::json &section = sim_section(ctx, "bluetooth");
    nlohmann::json cfg = simmod::merged(kBluetoothDefaults, section);
    cfg.erase("address_file");
    if (sim_write_module_settings(ctx, kSettings, cfg, error) != 0) return -1;
    if (sim_mkdirs(ctx.host("/data/misc/bluedroid")) != 0)
        return sim_fail(error, "cannot make %s", ctx.host("/data/misc/bluedroid").c_str());
    if (!sim_json_bool(section, "address_file", true)) return 0;
    return sim_write_file(ctx.host("/data/misc/bluedroid/btmac.txt"),
                          simmod::get(cfg, "local_address", "") + "\n", error);
}

int set_bluetooth(const SimContext &ctx, const std::string &value, std::string *error) {
    nlohmann::json change;
    if (value == "ok")
        change = {{"present", true}, {"init_status", 0}, {"enable_status", 0}};
    else if (value == "absent")
        change = {{"present", false}};
    else if (value == "init-fail")
        change = {{"present", true}, {"init_status", 1}};
    else if (value == "enable-fail")
        change = {{"present", true}, {"init_status", 0}, {"enable_status", 1}};
    else
        return sim_fail(error, "want ok, absent, init-fail or enable-fail");
    return sim_update_module_settings(ctx, kSettings, kBluetoothDefaults, change, error);
}

int set_devices(const SimContext &ctx, const std::string &value, std::string *error) {
    if (value != "none") return sim_fail(error, "want none");
    return sim_update_module_settings(ctx, kSettings, kBluetoothDefaults,
                                      {{"devices", nlohmann::json::array()}}, error);
}

const SimSetting kBluetoothSettings[] = {
    {"bluetooth",
     "ok|absent|init-fail|enable-fail: a working chip, none, a stack that fails to initialise "
     "or to switch the adapter on",
     set_bluetooth},
    {"bluetooth.devices", "none: inquiries find nothing from now on", set_devices},
    {nullptr, nullptr, nullptr},
};

const SimArea kBluetoothArea = {"bluetooth", bluetooth_build, nullptr, nullptr, kBluetoothSettings};

}  // namespace

SIM_AREA(kBluetoothArea);
