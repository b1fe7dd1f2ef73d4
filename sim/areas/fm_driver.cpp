// The FM receiver's kernel driver as the factory menu reaches it: the module image
// "/system/lib/modules/verrin_fm.ko", the module hooks that make "/dev/Verrin_FM" appear when
// it is inserted and go when it is removed, and the receiver's answers (sidecar files in
// "/sim/dev/Verrin_FM/", see platform/emulation/fm_driver.cpp).
//
// Scenario section "fm_driver" (every key optional; the station defaults to the one on air in
// the "fm" section, so both programs hear the same radio):
//   "present"     false: no module and no device node
//   "station"     frequency in units of 100 kHz (1017), or "none": a seek times out
//   "rssi_dbm"    the station's strength, -255..-1 dBm; 0 makes the driver report a raw 0
//   "rssi_raw"    the raw strength value instead (0xA6 is -90 dBm)
//   "seek_ms"     how long a seek takes (default 300)
//   "open_fails"  how many opens the driver refuses before it opens (default 0)
//   "fail"        requests that fail with EIO: power_on, power_off, tune, seek, mute, unmute,
//                 rssi
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/core/sim_files.h"
#include "sim/sim_area.h"

namespace {

const char kSidecar[] = "/sim/dev/Verrin_FM/";
const char kModule[] = "/system/lib/modules/verrin_fm.ko";
constexpr long kSeekMs = 300;
constexpr long kBandLow = 875, kBandHigh = 1080;  // 100 kHz units

// What the driver reports for a strength in dBm: the dBm value as an unsigned byte.
long raw_of_dbm(long dbm) {
    return dbm == 0 ? 0 : dbm + 256;
}

int write_value(const SimContext &ctx, const char *name, const std::string &text,
                std::string *error) {
    return sim_update_file(ctx.host(std::string(kSidecar) + name), text + "\n", error);
}

int fm_driver_build(const SimContext &ctx, std::string *error) {
    const nlohmann::json &s = sim_section(ctx, "fm_driver");
    const nlohmann::json &air = sim_section(ctx, "fm");
    if (!sim_json_bool(s, "present", true)) return 0;

    std::string station;
    auto it = s.find("station");
    if (it != s.end() && it->is_string() && it->get<std::string>() == "none")
        station = "none";
    else
        station = std::to_string(
            sim_json_int(s, "station", sim_json_int(air, "station_khz", 101700) / 100));
    long raw = sim_json_int(
        s, "rssi_raw", raw_of_dbm(sim_json_int(s, "rssi_dbm", sim_json_int(air, "rssi_dbm", -62))));
    if (sim_write_kernel_module(ctx, kModule, "verrin_fm", error) != 0 ||
        sim_write_module_hook(ctx, "verrin_fm", "load", ": > \"$HANDSET_ROOT/dev/Verrin_FM\"\n",
                              error) != 0 ||
        sim_write_module_hook(ctx, "verrin_fm", "unload", "rm -f \"$HANDSET_ROOT/dev/Verrin_FM\"\n",
                              error) != 0 ||
        write_value(ctx, "station", station, error) != 0 ||
        write_value(ctx, "rssi", std::to_string(raw), error) != 0 ||
        write_value(ctx, "seek_ms", std::to_string(sim_json_int(s, "seek_ms", kSeekMs)), error) !=
            0 ||
        write_value(ctx, "open_fails", std::to_string(sim_json_int(s, "open_fails", 0)), error) !=
            0 ||
        write_value(ctx, "power", "0", error) != 0 ||
        sim_write_file(ctx.host(std::string(kSidecar) + "requests"), "", error) != 0)
        return -1;
    return sim_write_fail_markers(ctx, kSidecar, s, error);
}

// "101.7" (MHz) or "none".
int set_station(const SimContext &ctx, const std::string &value, std::string *error) {
    if (value == "none") return write_value(ctx, "station", "none", error);
    double mhz = 0;
    char tail;
    if (sscanf(value.c_str(), "%lf%c", &mhz, &tail) != 1 || mhz * 10 < kBandLow - 0.5 ||
        mhz * 10 > kBandHigh + 0.5)
        return sim_fail(error, "want a frequency from 87.5 to 108.0 (MHz), or none");
    return write_value(ctx, "station", std::to_string((long)(mhz * 10 + 0.5)), error);
}

// "-90" (dBm) or a raw value "0xA6".
int set_rssi(const SimContext &ctx, const std::string &value, std::string *error) {
    long v;
    if (value.compare(0, 2, "0x") == 0 || value.compare(0, 2, "0X") == 0) {
        char *end = nullptr;
        // 64-bit even where long is 32: a raw value may use all 32 bits.
        long long raw = strtoll(value.c_str(), &end, 16);
        if (end == value.c_str() + 2 || *end || raw < 0 || raw > 0xffffffffLL)
            return sim_fail(error, "want a raw value such as 0xA6");
        return write_value(ctx, "rssi", std::to_string(raw), error);
    }
    if (!sim_parse_long(value, &v) || v > 0 || v < -255)
        return sim_fail(error, "want a strength from -255 to 0 (dBm), or a raw value such as 0xA6");
    return write_value(ctx, "rssi", std::to_string(raw_of_dbm(v)), error);
}

const SimSetting kFmDriverSettings[] = {
    {"fm_driver.station",
     "MHZ|none: the station the FM driver finds (101.7), or none (seek times out)", set_station},
    {"fm_driver.rssi", "DBM|0xRAW: the station's strength the FM driver reports (-90, or 0xA6)",
     set_rssi},
    {nullptr, nullptr, nullptr},
};

const SimArea kFmDriverArea = {"fm_driver", fm_driver_build, nullptr, nullptr, kFmDriverSettings};

}  // namespace

SIM_AREA(kFmDriverArea);
