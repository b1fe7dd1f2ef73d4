// The media server's routing: AudioSystem's calls on the shared policy, and the choice of output
// and microphone that a track or recorder takes from it (see media.h, audio_policy.h).
#include "platform/media.h"

#include <cstdarg>
#include <cstdio>

#include "platform/audio_policy.h"
#include "platform/backend.h"

namespace android {

namespace audio_server {

// Changes the shared audio policy on request and turns it into an output name or a microphone
// number. A setter checks its arguments, then the caller's permission, and only then edits the
// policy inside update_policy(), while the getters read it afresh through read_policy(). The two
// pick functions work only on the policy they are given. Setters log their arguments and status
// even when they refuse a call, and log_routing() cuts a line at 255 characters.
void log_routing(const char *fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    audio_routing_recorded(text);
}

// Every stream follows the phone route in a call or in communication mode; otherwise a
// forced speaker wins, then wired headphones, a wired headset, the speaker, the earpiece.
const char *pick_output(const Policy &p, audio_stream_type_t stream) {
    (void)stream;
    bool phone = p.mode == AUDIO_MODE_IN_CALL || p.mode == AUDIO_MODE_IN_COMMUNICATION;
    int forced = phone ? p.force[AUDIO_POLICY_FORCE_FOR_COMMUNICATION]
                       : p.force[AUDIO_POLICY_FORCE_FOR_MEDIA];
    // A forced speaker counts only while it is connected. Other forced settings change nothing
    // here and fall through to the order below.
    if (forced == AUDIO_POLICY_FORCE_SPEAKER && p.available(AUDIO_DEVICE_OUT_SPEAKER))
        return "speaker";
    if (p.available(AUDIO_DEVICE_OUT_WIRED_HEADPHONE)) return "headphone";
    if (p.available(AUDIO_DEVICE_OUT_WIRED_HEADSET)) return "headset";
    // The earpiece precedes the speaker only on the phone route. With both present and nothing
    // wired or forced, a call gives "receiver" and normal mode "speaker".
    if (phone && p.available(AUDIO_DEVICE_OUT_EARPIECE)) return "receiver";
    if (p.available(AUDIO_DEVICE_OUT_SPEAKER)) return "speaker";
    if (p.available(AUDIO_DEVICE_OUT_EARPIECE)) return "receiver";
    return "none";
}

int pick_mic(const Policy &p, audio_source_t source) {
    // A camcorder recording ignores a wired headset and falls back to the built-in microphone when
    // there is no back one.
    if (source == AUDIO_SOURCE_CAMCORDER)
        return p.available(AUDIO_DEVICE_IN_BACK_MIC) ? MIC_BACK : MIC_BUILTIN;
    return p.available(AUDIO_DEVICE_IN_WIRED_HEADSET) ? MIC_HEADSET : MIC_BUILTIN;
}

}  // namespace audio_server

using namespace audio_server;

namespace {

const char kModifyAudio[] = "android.permission.MODIFY_AUDIO_SETTINGS";

// Accepts exactly one device bit once the input direction bit is cleared. Clearing the lowest set
// bit must leave nothing: 0x4 & 0x3 is 0 and passes, 0x6 & 0x5 is 4 and fails.
bool single_device(audio_devices_t device) {
    uint32_t bits = device & ~AUDIO_DEVICE_BIT_IN;
    return bits != 0 && (bits & (bits - 1)) == 0;
}

}  // namespace

// --- AudioSystem ---

status_t AudioSystem::setPhoneState(audio_mode_t state) {
    status_t status;
    if (state < AUDIO_MODE_NORMAL || state > AUDIO_MODE_IN_COMMUNICATION)
        status = BAD_VALUE;
    else if (!checkCallingPermission(kModifyAudio))
        status = PERMISSION_DENIED;
    else
        status = update_policy([&](Policy &p) {
            p.mode = state;
            return OK;
        });
    log_routing("setPhoneState %d %d", state, status);
    return status;
}

status_t AudioSystem::setDeviceConnectionState(audio_devices_t device,
                                               audio_policy_dev_state_t state,
                                               const char *device_address) {
    status_t status;
    // One device per call, because the list holds one device per entry and removal compares whole
    // values.
    if (!device_address || !single_device(device) ||
        (state != AUDIO_POLICY_DEVICE_STATE_AVAILABLE &&
         state != AUDIO_POLICY_DEVICE_STATE_UNAVAILABLE))
        status = BAD_VALUE;
    else if (!checkCallingPermission(kModifyAudio))
        status = PERMISSION_DENIED;
    else
        status = update_policy([&](Policy &p) {
            bool now = p.available(device);
            // As the policy manager does: a change to the state already in force is refused.
            if (now == (state == AUDIO_POLICY_DEVICE_STATE_AVAILABLE))
                return (status_t)INVALID_OPERATION;
            if (state == AUDIO_POLICY_DEVICE_STATE_AVAILABLE) {
                // A full list refuses the device before anything is written past the array's end.
                if (p.count >= kMaxDevices) return (status_t)NO_MEMORY;
                p.devices[p.count++] = device;
            } else {
                // Removal compacts the list in place, keeping its order. Removing B from A, B, C
                // moves C to index 1 and leaves a count of 2.
                int out = 0;
                for (int i = 0; i < p.count; i++)
                    if (p.devices[i] != device) p.devices[out++] = p.devices[i];
                p.count = out;
            }
            // The casts give each return the same type, as the lambda's deduced return type
            // requires.
            return (status_t)OK;
        });
    log_routing("setDeviceConnectionState 0x%x %d %d", device, state, status);
    return status;
}

audio_policy_dev_state_t AudioSystem::getDeviceConnectionState(audio_devices_t device,
                                                               const char *) {
    return read_policy().available(device) ? AUDIO_POLICY_DEVICE_STATE_AVAILABLE
                                           : AUDIO_POLICY_DEVICE_STATE_UNAVAILABLE;
}

status_t AudioSystem::setForceUse(audio_policy_force_use_t usage,
                                  audio_policy_forced_cfg_t config) {
    status_t status;
    // The usage indexes the force array, so its range must be checked before the update.
    if (usage < 0 || usage >= AUDIO_POLICY_FORCE_USE_CNT || config < 0 ||
        config >= AUDIO_POLICY_FORCE_CFG_CNT)
        status = BAD_VALUE;
    else if (!checkCallingPermission(kModifyAudio))
        status = PERMISSION_DENIED;
    else
        status = update_policy([&](Policy &p) {
            p.force[usage] = config;
            return OK;
        });
    log_routing("setForceUse %d %d %d", usage, config, status);
    return status;
}

audio_policy_forced_cfg_t AudioSystem::getForceUse(audio_policy_force_use_t usage) {
    if (usage < 0 || usage >= AUDIO_POLICY_FORCE_USE_CNT) return AUDIO_POLICY_FORCE_NONE;
    return read_policy().force[usage];
}

void AudioSystem::clearAudioConfigCache() {
    // Nothing is cached: every call reads the shared state afresh.
    log_routing("clearAudioConfigCache");
}

}  // namespace android
