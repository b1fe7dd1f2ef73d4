// The media server's own state, shared by its units: the routing policy in force, which every
// process of the handset shares through the platform's state folder ("audio/policy"), and what
// the handset's settings give the server ("audio/config"; in a host build written from the
// scenario). Not for program code, which sees the server through platform/media.h.
//
// audio_policy.cpp  the two files
// audio_routing.cpp AudioSystem's routing calls, and which output or microphone a stream gets
// audio_track.cpp   AudioTrack: playback, a period at a time, on the track's own thread
// audio_record.cpp  AudioRecord: capture of the configured microphone's tone in real time
#pragma once

#include <functional>

#include "platform/media.h"

namespace android {
namespace audio_server {

constexpr int kMaxDevices = 32;

enum MicIndex { MIC_BUILTIN, MIC_HEADSET, MIC_BACK, MIC_COUNT };
extern const char *const kMicNames[MIC_COUNT];  // "builtin", "headset", "back"

struct MicConfig {
    bool present;
    int hz;
    int level;
};

struct MediaConfig {
    long min_frame_count = 1024;
    MicConfig mics[MIC_COUNT] = {{true, 1000, 8000}, {true, 500, 8000}, {true, 2000, 8000}};
};

// The settings file; the defaults above where it is missing or silent.
MediaConfig read_config();

struct Policy {
    int mode = AUDIO_MODE_NORMAL;
    int force[AUDIO_POLICY_FORCE_USE_CNT] = {0, 0, 0, 0, 0};
    uint32_t devices[kMaxDevices] = {AUDIO_DEVICE_OUT_EARPIECE, AUDIO_DEVICE_OUT_SPEAKER,
                                     AUDIO_DEVICE_IN_BUILTIN_MIC};
    int count = 3;

    bool available(uint32_t device) const {
        for (int i = 0; i < count; i++)
            if (devices[i] == device) return true;
        return false;
    }
};

// The policy in force (the defaults while none was stored).
Policy read_policy();
// Runs `change` on the policy under an exclusive lock and writes it back when it returns OK.
status_t update_policy(const std::function<status_t(Policy &)> &change);

// What a routing call or a stream's start or stop is recorded as (a host build's
// "routing.log"): printf-style.
void log_routing(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The output a track of `stream` plays on ("speaker", "receiver", "headphone", "headset" or
// "none"), and the microphone a recorder of `source` captures from (a MicIndex).
const char *pick_output(const Policy &p, audio_stream_type_t stream);
int pick_mic(const Policy &p, audio_source_t source);

}  // namespace audio_server
}  // namespace android
