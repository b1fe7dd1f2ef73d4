// Emulated FM receiver driver requests for a root's "/dev/Verrin_FM".
//
// The receiver's answers come from sidecar files in "/sim/dev/Verrin_FM/", read at each request:
//   station      the frequency of the one station on air, in units of 100 kHz (1017 is
//                101.7 MHz); missing or "none": nothing on air, so a seek times out
//   rssi         the raw strength value the driver reports while tuned to the station; its
//                lowest byte is the strength in dBm as an unsigned byte (0xA6 is -90 dBm)
//   noise        the raw value reported off the station (default 0x88, -120 dBm)
//   seek_ms      how long a seek takes before it answers (default 0)
//   fail-OP      when present, request OP fails with EIO; OP is power_on, power_off, tune,
//                seek, mute, unmute or rssi
// and the driver's state is written there too: "power" (1 on, 0 off), "mute" (the last mute
// argument), "tuned" (the frequency tuned to) and "requests" (one line per request,
// "OP ARGUMENT", in the order they came). Seek, tune and strength requests are refused with
// EIO while the receiver is off, as the chip answers nothing then.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/emulation/device_emulation.h"
#include "platform/fm_driver.h"

namespace {

// Band edges in 100 kHz units: where a seek may stop.
constexpr long kBandLow = 875, kBandHigh = 1080;
constexpr long kNoiseRaw = 0x88;  // -120 dBm

void record(const DevNode &node, const char *op, long value) {
    node.append_line("requests", std::string(op) + " " + std::to_string(value));
}

bool injected_failure(const DevNode &node, const char *op) {
    return node.exists(("fail-" + std::string(op)).c_str());
}

bool powered(const DevNode &node) {
    return node.read_long("power", 0) == 1;
}

// The station's frequency, or -1 when nothing is on air.
long station(const DevNode &node) {
    std::string text;
    if (!node.read_text("station", text) || text == "none") return -1;
    long f = node.read_long("station", -1);
    return f >= kBandLow && f <= kBandHigh ? f : -1;
}

int power(const DevNode &node, const int32_t *arg) {
    const char *op = *arg ? "power_on" : "power_off";
    record(node, op, *arg);
    if (injected_failure(node, op)) return dev_fail(EIO);
    return node.write_text("power", *arg ? "1" : "0") ? 0 : dev_fail(EIO);
}

int mute(const DevNode &node, const int32_t *arg) {
    const char *op = *arg ? "unmute" : "mute";
    record(node, op, *arg);
    if (injected_failure(node, op)) return dev_fail(EIO);
    if (!powered(node)) return dev_fail(EIO);
    return node.write_text("mute", std::to_string(*arg)) ? 0 : dev_fail(EIO);
}

int tune(const DevNode &node, const FmSeekRecord *rec) {
    record(node, "tune", rec->freq);
    if (injected_failure(node, "tune") || !powered(node)) return dev_fail(EIO);
    if (rec->freq < kBandLow || rec->freq > kBandHigh) return dev_fail(EINVAL);
    return node.write_text("tuned", std::to_string(rec->freq)) ? 0 : dev_fail(EIO);
}

// Searches from the record's frequency in its direction, wrapping at the band edge, and stops
// on the station; the found frequency goes into the frequency and the reserve fields.
int seek(const DevNode &node, FmSeekRecord *rec) {
    record(node, "seek", rec->freq);
    long ms = node.read_long("seek_ms", 0);
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms > 10000 ? 10000 : ms));
    if (injected_failure(node, "seek") || !powered(node)) return dev_fail(EIO);
    long found = station(node);
    if (found < 0) return dev_fail(ETIMEDOUT);
    rec->freq = (int32_t)found;
    rec->reserve = (int32_t)found;
    return node.write_text("tuned", std::to_string(found)) ? 0 : dev_fail(EIO);
}

int rssi(const DevNode &node, int32_t *out) {
    record(node, "rssi", 0);
    if (injected_failure(node, "rssi") || !powered(node)) return dev_fail(EIO);
    long tuned = node.read_long("tuned", -1);
    bool on_station = tuned >= 0 && tuned == station(node);
    *out = (int32_t)(on_station ? node.read_long("rssi", kNoiseRaw)
                                : node.read_long("noise", kNoiseRaw));
    return 0;
}

int answer(const DevNode &node, unsigned long request, void *arg) {
    if (!arg) return dev_fail(EFAULT);
    switch (request) {
        case FM_IOCTL_POWER:
            return power(node, static_cast<const int32_t *>(arg));
        case FM_IOCTL_MUTE:
            return mute(node, static_cast<const int32_t *>(arg));
        case FM_IOCTL_TUNE:
            return tune(node, static_cast<const FmSeekRecord *>(arg));
        case FM_IOCTL_SEEK:
            return seek(node, static_cast<FmSeekRecord *>(arg));
        case FM_IOCTL_GETRSSI:
            return rssi(node, static_cast<int32_t *>(arg));
    }
    return dev_fail(ENOTTY);
}

// Every request of the driver carries its type letter; answer() tells them apart.
const DevIoctlEmulation kFmDriverEmulations[] = {
    {FM_IOC_TYPE << 8, DEV_IOC_TYPE_ONLY, "/dev/Verrin_FM", answer},
};

}  // namespace

DEV_IOCTL_EMULATIONS(kFmDriverEmulations);
