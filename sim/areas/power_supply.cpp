// The battery and its chargers as the kernel's power-supply class shows them: battery and
// charger voltages, USB and mains presence, the charge current, the charge-stop switch and the
// fuel gauge's current.
//
// The currents follow the hardware: they are the configured charge current while a charger is
// online and charging is not stopped, 0 while stopped, and the discharge current without a
// charger. `set` recomputes them at once; while the root is served they also follow writes of
// the programs to "stop_charge".
//
// Scenario section "power": usb, ac (0|1), battery_mv, charger_mv, current_ma (charge
// current), discharge_ma, stop_charge (0|1).
#include <memory>
#include <string>

#include "sim/core/periodic_task.h"
#include "sim/core/sim_files.h"
#include "sim/sim_area.h"

namespace {

const char kBattery[] = "/sys/class/power_supply/battery/";
const char kConfig[] = "/sim/power/";  // values the hardware derives its files from
constexpr int kFollowMs = 50;

std::string read_value(const SimContext &ctx, const std::string &handset_path) {
    return sim_read_value(ctx.host(handset_path));
}

long read_long(const SimContext &ctx, const std::string &handset_path, long fallback) {
    return sim_read_long(ctx.host(handset_path), fallback);
}

// Changes a file in place, and only when its text changes, so a program reading it is not
// disturbed by rewrites of the same value.
int update(const SimContext &ctx, const std::string &handset_path, const std::string &text,
           std::string *error) {
    std::string now;
    if (sim_read_file(ctx.host(handset_path), &now) == 0 && now == text) return 0;
    return sim_update_file(ctx.host(handset_path), text, error);
}

int recompute_currents(const SimContext &ctx, std::string *error) {
    bool online = read_long(ctx, "/sys/class/power_supply/usb/online", 0) == 1 ||
                  read_long(ctx, "/sys/class/power_supply/ac/online", 0) == 1;
    bool stopped = read_value(ctx, std::string(kBattery) + "stop_charge").compare(0, 1, "1") == 0;
    long current = !online   ? read_long(ctx, std::string(kConfig) + "discharge_ma", -150)
                   : stopped ? 0
                             : read_long(ctx, std::string(kConfig) + "current_ma", 450);
    std::string text = std::to_string(current) + "\n";
    if (update(ctx, std::string(kBattery) + "real_time_current", text, error) != 0) return -1;
    return update(ctx, "/sys/class/power_supply/quorvinfgu/fgu_current", text, error);
}

int power_build(const SimContext &ctx, std::string *error) {
    const nlohmann::json &s = sim_section(ctx, "power");
    const struct {
        std::string path;
        long value;
    } files[] = {
        {std::string(kBattery) + "real_time_voltage", sim_json_int(s, "battery_mv", 3900)},
        {std::string(kBattery) + "charger_voltage", sim_json_int(s, "charger_mv", 5000)},
        {std::string(kBattery) + "stop_charge", sim_json_int(s, "stop_charge", 0)},
        {"/sys/class/power_supply/usb/online", sim_json_int(s, "usb", 1)},
        {"/sys/class/power_supply/ac/online", sim_json_int(s, "ac", 0)},
        {std::string(kConfig) + "current_ma", sim_json_int(s, "current_ma", 450)},
        {std::string(kConfig) + "discharge_ma", sim_json_int(s, "discharge_ma", -150)},
    };
    for (const auto &f : files)
        if (sim_write_file(ctx.host(f.path), std::to_string(f.value) + "\n", error) != 0) return -1;
    return recompute_currents(ctx, error);
}

struct Follower {
    std::string root;
    nlohmann::json none;
    std::unique_ptr<SimPeriodicTask> task;
};

void *power_serve_start(const SimContext &ctx) {
    Follower *f = new Follower;
    f->root = ctx.root;
    f->task = std::make_unique<SimPeriodicTask>(kFollowMs, [f] {
        SimContext own{f->root, f->none};
        recompute_currents(own, nullptr);
    });
    return f;
}

void power_serve_stop(void *state) {
    Follower *f = static_cast<Follower *>(state);
    f->task->stop();
    delete f;
}

int set_number(const SimContext &ctx, const std::string &path, const std::string &value, long min,
               long max, std::string *error) {
    long v;
    if (!sim_parse_long(value, &v) || v < min || v > max)
        return sim_fail(error, "want a whole number from %ld to %ld", min, max);
    if (sim_update_file(ctx.host(path), std::to_string(v) + "\n", error) != 0) return -1;
    return recompute_currents(ctx, error);
}

int set_usb(const SimContext &ctx, const std::string &v, std::string *e) {
    return set_number(ctx, "/sys/class/power_supply/usb/online", v, 0, 1, e);
}
int set_ac(const SimContext &ctx, const std::string &v, std::string *e) {
    return set_number(ctx, "/sys/class/power_supply/ac/online", v, 0, 1, e);
}
int set_battery(const SimContext &ctx, const std::string &v, std::string *e) {
    return set_number(ctx, std::string(kBattery) + "real_time_voltage", v, 0, 10000, e);
}
int set_charger(const SimContext &ctx, const std::string &v, std::string *e) {
    return set_number(ctx, std::string(kBattery) + "charger_voltage", v, 0, 20000, e);
}
int set_current(const SimContext &ctx, const std::string &v, std::string *e) {
    return set_number(ctx, std::string(kConfig) + "current_ma", v, -10000, 10000, e);
}
int set_discharge(const SimContext &ctx, const std::string &v, std::string *e) {
    return set_number(ctx, std::string(kConfig) + "discharge_ma", v, -10000, 10000, e);
}

const SimSetting kPowerSettings[] = {
    {"usb", "0|1: USB charger unplugged or plugged", set_usb},
    {"ac", "0|1: mains charger unplugged or plugged", set_ac},
    {"battery_mv", "N: battery voltage in millivolts", set_battery},
    {"charger_mv", "N: charger voltage in millivolts", set_charger},
    {"current_ma", "N: charge current in mA while a charger charges", set_current},
    {"discharge_ma", "N: battery current in mA without a charger (negative)", set_discharge},
    {nullptr, nullptr, nullptr},
};

const SimArea kPowerArea = {"power", power_build, power_serve_start, power_serve_stop,
                            kPowerSettings};

}  // namespace

SIM_AREA(kPowerArea);
