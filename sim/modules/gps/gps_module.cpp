// The simulated GNSS receiver behind the "gps" hardware module.
//
// init takes the callback table, takes as long as the scenario says (a slow receiver keeps
// its caller waiting, as real ones do) and starts the receiver's report thread through the
// program's create_thread_cb. While a fix runs the thread reports, every report_ms, the
// satellites in view (more with each report, as the scenario's "visible" list says), an NMEA
// sentence of them and, once it has a fix, the position. cleanup ends the report thread and
// waits (briefly) until it has left the module's code. No lock is held while a callback runs.
//
// Settings come from the root's "sim/gps.json" (see gps_defaults.h); the requests are logged
// under the tag "gps_sim".
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hw/gps.h"
#include "sim/modules/gps/gps_defaults.h"
#include "sim/modules/sim_module.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Receiver {
    std::mutex lock;
    std::condition_variable cv;
    GpsCallbacks callbacks{};
    unsigned session = 0;  // counts cleanups, so a slow init notices one that came meanwhile
    bool initialised = false;
    bool thread_running = false;  // the report thread is inside the module's code
    bool quit = false;
    bool navigating = false;
    int reports = 0;  // reports of the running fix
};

// Never destroyed: the report thread may still run while the program exits.
Receiver &s_gps = *new Receiver;

const char kTag[] = "gps_sim";

nlohmann::json settings() {
    return simmod::config("gps", kGpsDefaults);
}

std::string nmea_sentence(const std::string &body) {
    unsigned char sum = 0;
    for (char c : body) sum ^= (unsigned char)c;
    char tail[8];
    snprintf(tail, sizeof tail, "*%02X", sum);
    return "$" + body + tail;
}

GpsUtcTime now_ms() {
    return (GpsUtcTime)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One report of the running fix: satellites, their NMEA sentence and, after fix_after
// reports, the position. Runs without the lock.
void report(const GpsCallbacks &cb, int index) {
    nlohmann::json cfg = settings();
    const nlohmann::json &visible = simmod::get(cfg, "visible", nlohmann::json::array());
    const nlohmann::json &sats = simmod::get(cfg, "satellites", nlohmann::json::array());
    int count = 0;
    if (visible.is_array() && !visible.empty()) {
        size_t at = std::min((size_t)index, visible.size() - 1);
        if (visible[at].is_number()) count = visible[at].get<int>();
    }
    count = std::max(0, std::min(count, GPS_MAX_SVS));

    GpsSvStatus sv{};
    sv.size = sizeof sv;
    sv.num_svs = count;
    std::string gsv = "GPGSV,1,1," + std::to_string(count);
    for (int i = 0; i < count; i++) {
        GpsSvInfo &info = sv.sv_list[i];
        info.size = sizeof info;
        nlohmann::json s = (sats.is_array() && (size_t)i < sats.size()) ? sats[(size_t)i]
                                                                        : nlohmann::json::object();
        info.prn = simmod::get(s, "prn", i + 1);
        info.snr = simmod::get(s, "snr", 25.0f);
        info.elevation = simmod::get(s, "elevation", 10.0f + 5.0f * (float)i);
        info.azimuth = simmod::get(s, "azimuth", fmodf(40.0f * (float)i, 360.0f));
        if (info.prn >= 1 && info.prn <= 32) sv.used_in_fix_mask |= 1u << (info.prn - 1);
        char field[48];
        snprintf(field, sizeof field, ",%02d,%02d,%03d,%02d", info.prn, (int)info.elevation,
                 (int)info.azimuth, (int)info.snr);
        gsv += field;
    }
    sv.ephemeris_mask = sv.almanac_mask = sv.used_in_fix_mask;
    if (cb.sv_status_cb) cb.sv_status_cb(&sv);
    std::string sentence = nmea_sentence(gsv);
    if (cb.nmea_cb) cb.nmea_cb(now_ms(), sentence.c_str(), (int)sentence.size());

    if (index + 1 < simmod::get(cfg, "fix_after", 2) || count < 4) return;
    nlohmann::json where = simmod::get(cfg, "location", nlohmann::json::object());
    GpsLocation loc{};
    loc.size = sizeof loc;
    loc.flags = GPS_LOCATION_HAS_LAT_LONG | GPS_LOCATION_HAS_ALTITUDE | GPS_LOCATION_HAS_SPEED |
                GPS_LOCATION_HAS_BEARING | GPS_LOCATION_HAS_ACCURACY;
    loc.latitude = simmod::get(where, "latitude", 0.0);
    loc.longitude = simmod::get(where, "longitude", 0.0);
    loc.altitude = simmod::get(where, "altitude", 0.0);
    loc.speed = simmod::get(where, "speed", 0.0f);
    loc.bearing = simmod::get(where, "bearing", 0.0f);
    loc.accuracy = simmod::get(where, "accuracy", 10.0f);
    loc.timestamp = now_ms();
    if (cb.location_cb) cb.location_cb(&loc);
}

void send_status(const GpsCallbacks &cb, GpsStatusValue value) {
    GpsStatus status{};
    status.size = sizeof status;
    status.status = value;
    if (cb.status_cb) cb.status_cb(&status);
}

void report_thread(void *) {
    std::unique_lock<std::mutex> lock(s_gps.lock);
    bool was_navigating = false;
    auto next = Clock::now();
    while (!s_gps.quit) {
        if (s_gps.navigating != was_navigating) {
            was_navigating = s_gps.navigating;
            GpsCallbacks cb = s_gps.callbacks;
            lock.unlock();
            send_status(cb, was_navigating ? GPS_STATUS_SESSION_BEGIN : GPS_STATUS_SESSION_END);
            lock.lock();
            next =
                Clock::now() + std::chrono::milliseconds(simmod::get(settings(), "report_ms", 100));
            continue;
        }
        if (!s_gps.navigating) {
            s_gps.cv.wait(lock);
            continue;
        }
        if (Clock::now() < next) {
            s_gps.cv.wait_until(lock, next);
            continue;
        }
        int index = s_gps.reports++;
        GpsCallbacks cb = s_gps.callbacks;
        lock.unlock();
        report(cb, index);
        int interval = simmod::get(settings(), "report_ms", 100);
        lock.lock();
        next = Clock::now() + std::chrono::milliseconds(std::max(interval, 1));
    }
    s_gps.thread_running = false;
    s_gps.cv.notify_all();
}

int gps_init(GpsCallbacks *callbacks) {
    nlohmann::json cfg = settings();
    unsigned session;
    {
        std::lock_guard<std::mutex> guard(s_gps.lock);
        if (s_gps.initialised) return 0;
        if (!callbacks) return -1;
        session = s_gps.session;
    }
    simmod::log(kTag, "init");
    // A slow receiver: nothing interrupts the wait, as nothing interrupts a real chip's boot.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::max(0, simmod::get(cfg, "init_delay_ms", 20))));
    int status = simmod::get(cfg, "init_status", 0);
    std::lock_guard<std::mutex> guard(s_gps.lock);
    if (s_gps.session != session) {
        simmod::log(kTag, "init: cleaned up meanwhile");
        return -1;
    }
    if (status != 0) {
        simmod::log(kTag, "init failed: %d", status);
        return status;
    }
    s_gps.callbacks = *callbacks;
    s_gps.quit = false;
    s_gps.navigating = false;
    s_gps.initialised = true;
    s_gps.thread_running = true;
    if (callbacks->create_thread_cb) {
        callbacks->create_thread_cb("gps_sim_report", report_thread, nullptr);
    } else {
        std::thread(report_thread, nullptr).detach();
    }
    return 0;
}

int gps_start() {
    std::lock_guard<std::mutex> guard(s_gps.lock);
    if (!s_gps.initialised) return -1;
    simmod::log(kTag, "start");
    if (!s_gps.navigating) s_gps.reports = 0;
    s_gps.navigating = true;
    s_gps.cv.notify_all();
    return 0;
}

int gps_stop() {
    std::lock_guard<std::mutex> guard(s_gps.lock);
    if (!s_gps.initialised) return -1;
    simmod::log(kTag, "stop");
    s_gps.navigating = false;
    s_gps.cv.notify_all();
    return 0;
}

void gps_cleanup() {
    std::unique_lock<std::mutex> lock(s_gps.lock);
    simmod::log(kTag, "cleanup");
    s_gps.session++;
    s_gps.initialised = false;
    s_gps.navigating = false;
    s_gps.quit = true;
    s_gps.cv.notify_all();
    // The report thread is the program's (detached); wait until it has left our code.
    s_gps.cv.wait_for(lock, std::chrono::seconds(1), [] { return !s_gps.thread_running; });
}

int gps_inject_time(GpsUtcTime, int64_t, int) {
    return 0;
}
int gps_inject_location(double, double, float) {
    return 0;
}
void gps_delete_aiding_data(uint16_t) {}
int gps_set_position_mode(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    return 0;
}
const void *gps_get_extension(const char *) {
    return nullptr;
}

const GpsInterface s_interface = {
    sizeof(GpsInterface),  gps_init,          gps_start,           gps_stop,
    gps_cleanup,           gps_inject_time,   gps_inject_location, gps_delete_aiding_data,
    gps_set_position_mode, gps_get_extension,
};

const GpsInterface *gps_get_interface(gps_device_t *) {
    return &s_interface;
}

gps_device_t s_device;

int gps_close(hw_device_t *) {
    return 0;
}

int gps_open(const hw_module_t *module, const char *id, hw_device_t **device) {
    if (!device) return -EINVAL;
    *device = nullptr;
    if (!id || strcmp(id, GPS_HARDWARE_MODULE_ID) != 0) return -EINVAL;
    if (!simmod::get(settings(), "present", true)) {
        simmod::log(kTag, "open: no receiver");
        return -ENODEV;
    }
    s_device.common.tag = HARDWARE_DEVICE_TAG;
    s_device.common.module = const_cast<hw_module_t *>(module);
    s_device.common.close = gps_close;
    s_device.get_gps_interface = gps_get_interface;
    *device = &s_device.common;
    return 0;
}

hw_module_methods_t s_methods = {gps_open};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) hw_module_t HMI = {HARDWARE_MODULE_TAG,
                                                          1,
                                                          0,
                                                          GPS_HARDWARE_MODULE_ID,
                                                          "Simulated GNSS receiver",
                                                          "handset-sim",
                                                          &s_methods,
                                                          nullptr,
                                                          {}};
}
