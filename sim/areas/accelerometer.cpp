// The accelerometer's character device "/dev/mxc622x". Its driver requests are answered by
// the ioctl emulation from the sidecars beside the node, one value per file: "x", "y", "z"
// (the readings), "info" (the device information text) and "enable" (written by the driver on
// enable requests). A missing node is a handset without the sensor.
//
// Scenario section "accelerometer": x, y, z, info, present.
#include <string>

#include "sim/core/sim_files.h"
#include "sim/sim_area.h"

namespace {

const char kNode[] = "/dev/mxc622x";
const char kSide[] = "/sim/dev/mxc622x/";

int accel_build(const SimContext &ctx, std::string *error) {
    const nlohmann::json &s = sim_section(ctx, "accelerometer");
    if (!sim_json_bool(s, "present", true)) return 0;
    std::string side = ctx.host(kSide);
    if (sim_write_file(ctx.host(kNode), "", error) != 0 ||
        sim_write_file(side + "x", std::to_string(sim_json_int(s, "x", 12)) + "\n", error) != 0 ||
        sim_write_file(side + "y", std::to_string(sim_json_int(s, "y", 980)) + "\n", error) != 0 ||
        sim_write_file(side + "z", std::to_string(sim_json_int(s, "z", 35)) + "\n", error) != 0 ||
        sim_write_file(side + "info", sim_json_string(s, "info", "MXC622X") + "\n", error) != 0 ||
        sim_write_file(side + "enable", "0\n", error) != 0)
        return -1;
    return 0;
}

int set_accel(const SimContext &ctx, const std::string &value, std::string *error) {
    long v[3];
    size_t start = 0;
    for (int i = 0; i < 3; i++) {
        size_t comma = value.find(',', start);
        if ((i < 2) != (comma != std::string::npos)) return sim_fail(error, "want X,Y,Z");
        if (!sim_parse_long(value.substr(start, comma - start), &v[i]))
            return sim_fail(error, "want X,Y,Z as whole numbers");
        start = comma + 1;
    }
    const char *axes[] = {"x", "y", "z"};
    for (int i = 0; i < 3; i++)
        if (sim_update_file(ctx.host(std::string(kSide) + axes[i]), std::to_string(v[i]) + "\n",
                            error) != 0)
            return -1;
    return 0;
}

const SimSetting kAccelSettings[] = {
    {"accel", "X,Y,Z: accelerometer readings (about 1000 is 1 g)", set_accel},
    {nullptr, nullptr, nullptr},
};

const SimArea kAccelArea = {"accelerometer", accel_build, nullptr, nullptr, kAccelSettings};

}  // namespace

SIM_AREA(kAccelArea);
