// The Wi-Fi chip of the simulated handset: the driver module "quorvinwl" (its hooks make the
// interface wlan0 appear in "/sys/class/net" when it is inserted and go when it is removed),
// the supplicant's configuration template, and the settings the simulated supplicant reads
// ("sim/wifi.json": what a scan finds and how it behaves).
//
// Scenario section "wifi" (every key optional; see sim/tools/wpa_supplicant/wifi_defaults.h):
// address, access_points [{bssid, frequency, signal, flags, ssid}], scan_ms, empty_scans,
// scan_fails, lose_scan_event, start_fails, ignore_terminate.
#include <string>

#include "sim/core/sim_files.h"
#include "sim/modules/sim_module.h"
#include "sim/sim_area.h"
#include "sim/tools/wpa_supplicant/wifi_defaults.h"

namespace {

const char kSettings[] = "/sim/wifi.json";

int wifi_build(const SimContext &ctx, std::string *error) {
    nlohmann::json cfg = simmod::merged(kWifiDefaults, sim_section(ctx, "wifi"));
    std::string address = simmod::get(cfg, "address", "40:45:da:00:12:35");
    if (sim_write_module_settings(ctx, kSettings, cfg, error) != 0 ||
        sim_write_kernel_module(ctx, "/system/lib/modules/quorvinwl.ko", "quorvinwl", error) != 0 ||
        sim_write_file(ctx.host("/system/etc/wifi/wpa_supplicant.conf"),
                       "ctrl_interface=/data/misc/wifi/sockets\nupdate_config=1\n", error) != 0)
        return -1;
    const char net[] = "\"$HANDSET_ROOT/sys/class/net/wlan0\"";
    std::string load =
        std::string("mkdir -p ") + net + "\necho " + address + " > " + net + "/address\n";
    if (sim_write_module_hook(ctx, "quorvinwl", "load", load, error) != 0 ||
        sim_write_module_hook(ctx, "quorvinwl", "unload", std::string("rm -rf ") + net + "\n",
                              error) != 0)
        return -1;
    if (sim_mkdirs(ctx.host("/data/misc/wifi")) != 0)
        return sim_fail(error, "cannot make %s", ctx.host("/data/misc/wifi").c_str());
    return 0;
}

int set_scan(const SimContext &ctx, const std::string &value, std::string *error) {
    nlohmann::json change;
    if (value == "ok")
        change = {{"scan_fails", false}, {"lose_scan_event", false}, {"empty_scans", 0}};
    else if (value == "empty")
        change = {{"scan_fails", false}, {"empty_scans", 1000000}};
    else if (value == "fail")
        change = {{"scan_fails", true}};
    else if (value == "silent")
        change = {{"scan_fails", false}, {"lose_scan_event", true}};
    else
        return sim_fail(error, "want ok, empty, fail or silent");
    return sim_update_module_settings(ctx, kSettings, kWifiDefaults, change, error);
}

const SimSetting kWifiSettings[] = {
    {"wifi.scan",
     "ok|empty|fail|silent: scans find the access points, find nothing, are refused, or end "
     "without the results event",
     set_scan},
    {nullptr, nullptr, nullptr},
};

const SimArea kWifiArea = {"wifi", wifi_build, nullptr, nullptr, kWifiSettings};

}  // namespace

SIM_AREA(kWifiArea);
