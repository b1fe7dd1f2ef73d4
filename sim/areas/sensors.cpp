// The sensors of the simulated handset, for the sensors module (sim/modules/sensors) and the
// sensor service client (platform/services.cpp): the list in "/sim/sensors/list", whether the
// module's poll device opens ("/sim/sensors/config"), and the "sensorservice" record of the
// service manager ("/sim/binder/sensorservice") when the service runs.
//
// Scenario section "sensors" (every key optional):
//   "service": true|false   the platform sensor service is registered (default true)
//   "poll": true|false      the module's poll device opens (default true)
//   "list": [{"name", "vendor", "version", "handle", "type",
//             "activate": "direct" | "service" | "none"}]
//           "direct": the module switches the sensor on; "service": only the service can;
//           "none": neither. Default: accelerometer, magnetic field, orientation, light and
//           proximity, all direct.
#include <string>

#include "sim/core/sim_files.h"
#include "sim/sim_area.h"

namespace {

const char kList[] = "/sim/sensors/list";
const char kServiceRecord[] = "/sim/binder/sensorservice";
constexpr int kFailStatus = -5;  // -EIO, as a sensor that does not answer

const char kDefaultList[] = R"([
  {"name": "Quorvin 3-axis Accelerometer", "type": 1, "handle": 0},
  {"name": "Quorvin 3-axis Magnetic field sensor", "type": 2, "handle": 1},
  {"name": "Quorvin Orientation sensor", "type": 3, "handle": 2},
  {"name": "Quorvin Light sensor", "type": 5, "handle": 3},
  {"name": "Quorvin Proximity sensor", "type": 8, "handle": 4}
])";

// The list's columns: handle, type, version, direct status, service status, name, vendor.
std::string statuses(const std::string &mode) {
    if (mode == "service") return std::to_string(kFailStatus) + "\t0";
    if (mode == "none") return std::to_string(kFailStatus) + "\t" + std::to_string(kFailStatus);
    return "0\t0";
}

bool valid_mode(const std::string &mode) {
    return mode == "direct" || mode == "service" || mode == "none";
}

std::string clean(std::string text) {
    for (char &c : text)
        if (c == '\t' || c == '\n') c = ' ';
    return text;
}

int sensors_build(const SimContext &ctx, std::string *error) {
    static const nlohmann::json defaults = nlohmann::json::parse(kDefaultList);
    const nlohmann::json &s = sim_section(ctx, "sensors");
    auto it = s.find("list");
    const nlohmann::json &list = it != s.end() && it->is_array() ? *it : defaults;
    std::string text;
    int index = 0;
    for (const auto &sensor : list) {
        if (!sensor.is_object()) continue;
        std::string mode = sim_json_string(sensor, "activate", "direct");
        if (!valid_mode(mode))
            return sim_fail(error, "sensor %d: activate must be direct, service or none", index);
        text += std::to_string(sim_json_int(sensor, "handle", index)) + "\t" +
                std::to_string(sim_json_int(sensor, "type", 1)) + "\t" +
                std::to_string(sim_json_int(sensor, "version", 1)) + "\t" + statuses(mode) + "\t" +
                clean(sim_json_string(sensor, "name", "sensor " + std::to_string(index))) + "\t" +
                clean(sim_json_string(sensor, "vendor", "Quorvin")) + "\n";
        index++;
    }
    if (sim_write_file(ctx.host(kList), text, error) != 0) return -1;
    std::string config = sim_json_bool(s, "poll", true) ? "poll ok\n" : "poll fail\n";
    if (sim_write_file(ctx.host("/sim/sensors/config"), config, error) != 0) return -1;
    if (sim_json_bool(s, "service", true))
        return sim_write_file(ctx.host(kServiceRecord), "0\n", error);
    sim_remove_tree(ctx.host(kServiceRecord));
    return 0;
}

int set_service(const SimContext &ctx, const std::string &value, std::string *error) {
    if (value == "1") return sim_write_file(ctx.host(kServiceRecord), "0\n", error);
    if (value == "0")
        return sim_remove_tree(ctx.host(kServiceRecord)) == 0
                   ? 0
                   : sim_fail(error, "cannot remove the record");
    return sim_fail(error, "want 0 or 1");
}

int set_poll(const SimContext &ctx, const std::string &value, std::string *error) {
    if (value != "0" && value != "1") return sim_fail(error, "want 0 or 1");
    return sim_write_file(ctx.host("/sim/sensors/config"),
                          value == "1" ? "poll ok\n" : "poll fail\n", error);
}

// "TYPE,MODE": every listed sensor of that type activates as MODE says.
int set_activate(const SimContext &ctx, const std::string &value, std::string *error) {
    size_t comma = value.find(',');
    long type;
    std::string mode = comma == std::string::npos ? "" : value.substr(comma + 1);
    if (comma == std::string::npos || !sim_parse_long(value.substr(0, comma), &type) ||
        !valid_mode(mode))
        return sim_fail(error, "want TYPE,direct|service|none");
    std::string text, out;
    if (sim_read_file(ctx.host(kList), &text) != 0)
        return sim_fail(error, "the root lists no sensors");
    bool found = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        size_t t3 = line.find('\t', t2 + 1), t4 = line.find('\t', t3 + 1),
               t5 = line.find('\t', t4 + 1);
        if (t5 == std::string::npos) continue;
        if (line.substr(t1 + 1, t2 - t1 - 1) == std::to_string(type)) {
            line = line.substr(0, t3 + 1) + statuses(mode) + line.substr(t5);
            found = true;
        }
        out += line + "\n";
    }
    if (!found) return sim_fail(error, "no sensor of type %ld", type);
    return sim_write_file(ctx.host(kList), out, error);
}

const SimSetting kSensorSettings[] = {
    {"sensorservice", "0|1: the platform sensor service is not or is registered", set_service},
    {"sensor_poll", "0|1: the sensors module's poll device fails or opens", set_poll},
    {"sensor_activate", "TYPE,direct|service|none: how sensors of TYPE can be switched on",
     set_activate},
    {nullptr, nullptr, nullptr},
};

const SimArea kSensorsArea = {"sensors", sensors_build, nullptr, nullptr, kSensorSettings};

}  // namespace

SIM_AREA(kSensorsArea);
