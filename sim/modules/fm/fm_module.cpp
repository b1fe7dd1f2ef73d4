// The simulated FM receiver behind the "fm" hardware module.
//
// The receiver must be switched on (control FM_CID_POWER) before it tunes; it tunes within its
// band and hears the scenario's station near its frequency and noise elsewhere. What it was
// told is recorded in the root, so tests and the web view see the receiver's state:
//   "sim/fm/state"     rewritten at every change: power, volume, mute and frequency lines
//   "sim/fm/requests"  one line per request ("set_control 0x08000004 1", "tune 101700", ...)
// Settings come from "sim/fm.json" (see fm_defaults.h). Only the program's main thread calls
// the device, as on the handset.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "platform/hw/fm.h"
#include "sim/modules/fm/fm_defaults.h"
#include "sim/modules/sim_module.h"

namespace {

// The one receiver's whole state. The device struct handed to callers sits inside it, so nothing
// is allocated, and the device functions ignore their device argument and work on s_fm. A
// frequency of 0 means not tuned.
struct Receiver {
    fm_device_t device;
    bool open;
    int power, volume, mute, frequency;
};

Receiver s_fm;

nlohmann::json settings() {
    return simmod::config("fm", kFmDefaults);
}

// Rewrites the whole file from s_fm, so call it after the fields have changed. The mkdir result is
// ignored because the directory usually exists already.
void save_state() {
    mkdir(simmod::host("/sim/fm").c_str(), 0755);
    char text[160];
    snprintf(text, sizeof text, "power=%d\nvolume=%d\nmute=%d\nfrequency=%d\n", s_fm.power,
             s_fm.volume, s_fm.mute, s_fm.frequency);
    simmod::write_file("/sim/fm/state", text);
}

void note(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats one request line, cut at 95 characters; the newline is added afterwards, so even a cut
// line ends properly.
void note(const char *fmt, ...) {
    char line[96];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    mkdir(simmod::host("/sim/fm").c_str(), 0755);
    simmod::record("/sim/fm/requests", std::string(line) + "\n");
}

// Both ends belong to the band: with the defaults 87500 and 108000 pass and 87499 does not. If
// band_khz is not a pair of numbers, every positive frequency passes.
bool in_band(const nlohmann::json &cfg, int freq) {
    nlohmann::json band = simmod::get(cfg, "band_khz", nlohmann::json::array({87500, 108000}));
    if (!band.is_array() || band.size() != 2 || !band[0].is_number() || !band[1].is_number())
        return freq > 0;
    return freq >= band[0].get<int>() && freq <= band[1].get<int>();
}

int fm_get_frequency(fm_device_t *, int *freq) {
    if (!freq) return -EINVAL;
    *freq = s_fm.frequency;
    return 0;
}

// The request is noted before any check, so refused tunes are recorded too. A failure leaves the
// old frequency and the state file as they were.
int fm_tune(fm_device_t *, int freq) {
    nlohmann::json cfg = settings();
    note("tune %d", freq);
    // Tested before the band, so a receiver that is off answers -EIO even for a frequency outside
    // it.
    if (!s_fm.power || simmod::get(cfg, "tune_fails", false)) {
        errno = EIO;
        return -EIO;
    }
    if (!in_band(cfg, freq)) {
        errno = EINVAL;
        return -EINVAL;
    }
    s_fm.frequency = freq;
    save_state();
    simmod::log("fm_sim", "tuned to %d kHz", freq);
    return 0;
}

int fm_set_control(fm_device_t *, int id, int value) {
    note("set_control 0x%08x %d", (unsigned)id, value);
    switch ((unsigned)id) {
        case FM_CID_POWER:
            s_fm.power = value ? 1 : 0;
            // Switching off forgets the frequency but keeps volume and mute, so the caller must
            // tune again after switching on.
            if (!s_fm.power) s_fm.frequency = 0;
            break;
        case V4L2_CID_AUDIO_VOLUME:
            // Returning here skips save_state; the refused request still stands in the request
            // log.
            if (value < 0 || value > 15) return -EINVAL;
            s_fm.volume = value;
            break;
        case V4L2_CID_AUDIO_MUTE:
            s_fm.mute = value ? 1 : 0;
            break;
        default:
            return -EINVAL;
    }
    save_state();
    return 0;
}

int fm_get_control(fm_device_t *, int id, int *value) {
    if (!value) return -EINVAL;
    switch ((unsigned)id) {
        case FM_CID_POWER:
            *value = s_fm.power;
            return 0;
        case V4L2_CID_AUDIO_VOLUME:
            *value = s_fm.volume;
            return 0;
        case V4L2_CID_AUDIO_MUTE:
            *value = s_fm.mute;
            return 0;
        default:
            return -EINVAL;
    }
}

// Only reports the station through found; the receiver stays on its frequency until fm_tune is
// called.
int fm_seek(fm_device_t *, int freq, int direction, int, int *found) {
    nlohmann::json cfg = settings();
    note("seek %d %d", freq, direction);
    if (!found || !s_fm.power) return -EIO;
    int station = simmod::get(cfg, "station_khz", 101700);
    // Strict comparison without wrapping round the band: seeking up from 100000 finds 101700, but
    // from 101700 or 105000 it gives -EAGAIN.
    bool ahead = direction ? station > freq : station < freq;
    if (!ahead || !in_band(cfg, station)) return -EAGAIN;
    *found = station;
    return 0;
}

int fm_get_rssi(fm_device_t *, int *rssi) {
    if (!rssi) return -EINVAL;
    if (!s_fm.power) return -EIO;
    nlohmann::json cfg = settings();
    // Up to and including 100 kHz away counts as on the station: 101800 gives -62, 101801 gives
    // -120. Switched on but untuned, the frequency 0 is far off and gives noise.
    int off = abs(s_fm.frequency - simmod::get(cfg, "station_khz", 101700));
    *rssi = off <= 100 ? simmod::get(cfg, "rssi_dbm", -62) : -120;
    return 0;
}

// Frees nothing, since the device is part of s_fm; clearing open lets the next fm_open succeed.
int fm_close(hw_device_t *) {
    s_fm.open = false;
    s_fm.power = 0;
    s_fm.frequency = 0;
    note("close");
    save_state();
    return 0;
}

int fm_open(const hw_module_t *module, const char *id, hw_device_t **device) {
    if (!device) return -EINVAL;
    *device = nullptr;
    if (!id || strcmp(id, FM_HARDWARE_DEVICE_ID) != 0) return -EINVAL;
    if (!simmod::get(settings(), "present", true)) return -ENODEV;
    if (s_fm.open) return -EBUSY;
    // Clears what the last session left, volume and mute included, so it must come before the
    // fields below are filled in.
    s_fm = Receiver{};
    s_fm.device.common.tag = HARDWARE_DEVICE_TAG;
    s_fm.device.common.module = const_cast<hw_module_t *>(module);
    s_fm.device.common.close = fm_close;
    s_fm.device.get_frequency = fm_get_frequency;
    s_fm.device.tune = fm_tune;
    s_fm.device.set_control = fm_set_control;
    s_fm.device.get_control = fm_get_control;
    s_fm.device.seek = fm_seek;
    s_fm.device.get_rssi = fm_get_rssi;
    s_fm.open = true;
    s_fm.volume = 8;
    note("open");
    save_state();
    *device = &s_fm.device.common;
    return 0;
}

hw_module_methods_t s_methods = {fm_open};

}  // namespace

extern "C" {
// C linkage and default visibility keep this symbol findable by its plain name in the built
// library; fm_open is reached through s_methods.
__attribute__((visibility("default"))) hw_module_t HMI = {
    HARDWARE_MODULE_TAG, 1,       0, FM_HARDWARE_MODULE_ID, "Simulated FM receiver", "handset-sim",
    &s_methods,          nullptr, {}};
}
