// Audio playback, recording and the headset jack state: see audio.h.
//
// Relies on platform/media.h (AudioSystem, AudioTrack, AudioRecord), the permission service of
// devices/sensors.h and the agent's log conventions.
#include "testagent/devices/audio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>

#include "platform/media.h"
#include "platform/paths.h"
#include "testagent/core/agent_log.h"
#include "testagent/devices/fm.h"
#include "testagent/devices/sensors.h"

using android::AudioRecord;
using android::AudioSystem;
using android::AudioTrack;
using android::sp;

namespace {

const char kHeadsetState[] = "/sys/class/switch/h2w/state";
// Floor for the frame count the platform asks for: a minimum of 1024 is raised to 2048, one of
// 4096 is kept.
constexpr uint32_t kMinPlayerFrames = 2048;
constexpr int kRecorderFrames = 5120;
// One priming read: 5120 bytes are 2560 samples of 16-bit mono. The four reads drop up to 10240
// samples, which is 1.28 s at 8000 Hz.
constexpr uint32_t kPrimeBytes = 5120;
constexpr int kPrimeReads = 4;
constexpr useconds_t kStopPollUs = 100000;

// What one output route applies on open. The stream type is used twice, for the minimum frame
// count and for the track itself, and the two have to agree.
struct OutRoute {
    // When false, the phone mode stays as it was and `mode` is ignored.
    bool set_mode;
    audio_mode_t mode;
    audio_devices_t device;
    audio_policy_force_use_t usage;
    audio_policy_forced_cfg_t config;
    audio_stream_type_t stream;
};

// Picked by position, so the rows must stay in the order of AudOutRoute; the last one also serves
// every unknown value.
const OutRoute kOutRoutes[] = {
    {true, AUDIO_MODE_NORMAL, AUDIO_DEVICE_OUT_SPEAKER, AUDIO_POLICY_FORCE_FOR_MEDIA,
     AUDIO_POLICY_FORCE_SPEAKER, AUDIO_STREAM_MUSIC},
    {true, AUDIO_MODE_IN_COMMUNICATION, AUDIO_DEVICE_OUT_EARPIECE,
     AUDIO_POLICY_FORCE_FOR_COMMUNICATION, AUDIO_POLICY_FORCE_NONE, AUDIO_STREAM_MUSIC},
    {false, AUDIO_MODE_NORMAL, AUDIO_DEVICE_OUT_WIRED_HEADPHONE, AUDIO_POLICY_FORCE_FOR_MEDIA,
     AUDIO_POLICY_FORCE_NONE, AUDIO_STREAM_SYSTEM},
};

// Outputs that would take the sound from the chosen one: the wired ones and the platform's two
// FM outputs.
const audio_devices_t kCompetingOutputs[] = {
    AUDIO_DEVICE_OUT_WIRED_HEADSET, AUDIO_DEVICE_OUT_WIRED_HEADPHONE, FM_AUDIO_DEVICE_OUT_HEADSET,
    FM_AUDIO_DEVICE_OUT_SPEAKER};

// How one microphone is opened: the capture source to record from and, where needed, the device to
// declare connected first.
struct InDev {
    int indev;
    const char *name;
    audio_devices_t device;  // AUDIO_DEVICE_NONE: nothing to make available
    audio_source_t source;
};

// Searched by `indev`, so the order of the rows is free. The first two share a source and differ
// only in the device made available.
const InDev kInDevs[] = {
    {AUD_INDEV_BUILTIN_MIC, "AUD_INDEV_BUILTIN_MIC", AUDIO_DEVICE_NONE, AUDIO_SOURCE_MIC},
    {AUD_INDEV_HEADSET_MIC, "AUD_INDEV_HEADSET_MIC", AUDIO_DEVICE_IN_WIRED_HEADSET,
     AUDIO_SOURCE_MIC},
    {AUD_INDEV_BACK_MIC, "AUD_INDEV_BACK_MIC", AUDIO_DEVICE_IN_BACK_MIC, AUDIO_SOURCE_CAMCORDER},
};

// The single player. A non-null track means it is open, and `sync` then decides which play path is
// taken.
struct PlayerState {
    sp<AudioTrack> track;
    bool sync = true;
    uint32_t frames = 0xFFFFFFFFu;
    // The loop: touched by the fill callback only while the track runs, and by the command
    // thread only after the track has stopped.
    uint8_t *loop = nullptr;
    uint32_t loop_len = 0;
    // Byte offset of the next byte to play. It never passes loop_len, so the unsigned subtraction
    // in the callback cannot wrap round.
    uint32_t loop_pos = 0;
};

// The single recorder, open while `record` is set. `scratch` only receives the priming reads,
// whose contents are dropped.
struct RecorderState {
    sp<AudioRecord> record;
    int frames = 0;
    uint8_t scratch[kPrimeBytes];
};

PlayerState s_player;
RecorderState s_recorder;

// Stops a track and waits until its callback has finished for good.
void stopAndWait(AudioTrack *track) {
    // A track that is already stopped, such as a fresh one, passes without any pause.
    while (!track->stopped()) {
        track->stop();
        usleep(kStopPollUs);
    }
}

// Call only once the track has stopped: the callback reads this memory without a lock. Calling it
// with no loop present is harmless.
void freeLoop() {
    free(s_player.loop);
    s_player.loop = nullptr;
    s_player.loop_len = 0;
    s_player.loop_pos = 0;
}

// Returns once every byte has been handed to the track, which may be before the sound has ended.
// The track is left running; audPlayerClose stops it.
int playSync(const uint8_t *data, uint32_t size) {
    agentLogUnmirrored("audPlayerPlay sPlaySync is true");
    AudioTrack *track = s_player.track.get();
    track->start();
    uint32_t remaining = size;
    while (remaining > 0) {
        AudioTrack::Buffer buffer;
        buffer.frameCount = track->format() == AUDIO_FORMAT_PCM_16_BIT ? remaining / 2 : remaining;
        // A lone trailing byte still asks for one frame, so the loop always moves on.
        if (buffer.frameCount == 0) buffer.frameCount = 1;
        buffer.size = 0;
        buffer.raw = nullptr;
        android::status_t st = track->obtainBuffer(&buffer, 1);
        // No room in the track yet: ask again with `remaining` unchanged, so nothing is skipped.
        if (st == android::TIMED_OUT || st == android::WOULD_BLOCK) continue;
        if (st != android::OK) {
            ERRMSG("cannot write to AudioTrack: size = %d\n", (int)remaining);
            return -1;
        }
        DBGMSG("obtained buffer size = %d\n", (int)buffer.size);
        // The track may grant more than is left. With 1001 bytes in mono, the last round asks for
        // one frame and gets room for 2 bytes while 1 remains; without the limit the copy would
        // read past `data` and `remaining` would wrap round.
        uint32_t n = buffer.size < remaining ? (uint32_t)buffer.size : remaining;
        memcpy(buffer.raw, data + (size - remaining), n);
        // Tells the track how many bytes were really filled before the buffer goes back.
        buffer.size = n;
        track->releaseBuffer(&buffer);
        remaining -= n;
    }
    return 0;
}

int playLoop(const uint8_t *data, uint32_t size) {
    agentLogUnmirrored("audPlayerPlay sPlaySync is false");
    AudioTrack *track = s_player.track.get();
    // Stop, free, copy, start, in this order: a play during a running loop replaces it, and the
    // callback must be finished before the old block is freed.
    stopAndWait(track);
    freeLoop();
    // At least one byte, so an empty play is a loop of nothing rather than a failed allocation.
    s_player.loop = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (!s_player.loop) return -2;
    // A private copy, so the caller may reuse `data` as soon as this returns.
    if (size) memcpy(s_player.loop, data, size);
    s_player.loop_len = size;
    s_player.loop_pos = 0;
    track->start();
    return 0;
}

}  // namespace

// Each call delivers one stretch that never crosses the loop's end. With a 10000-byte loop and
// 4096-byte buffers the calls give 4096, 4096 and 1808 bytes, the last with `size` lowered, and
// the next starts again at 0.
void audPlayerLoopFill(int event, void *user, void *info) {
    (void)user;
    // Only the more-data event is taken to carry a Buffer in `info`, so this test has to come
    // before the cast.
    if (event != AudioTrack::EVENT_MORE_DATA || !s_player.loop || !info) return;
    AudioTrack::Buffer *buffer = static_cast<AudioTrack::Buffer *>(info);
    uint32_t remaining = s_player.loop_len - s_player.loop_pos;
    if (remaining >= buffer->size) {
        memcpy(buffer->raw, s_player.loop + s_player.loop_pos, buffer->size);
        s_player.loop_pos += (uint32_t)buffer->size;
    } else {
        memcpy(buffer->raw, s_player.loop + s_player.loop_pos, remaining);
        buffer->size = remaining;
        s_player.loop_pos = 0;
    }
    // Covers a loop that ends exactly with a buffer: 8192 bytes in 4096-byte buffers reach 8192
    // after two calls. Left there, the third call would deliver nothing.
    if (s_player.loop_pos >= s_player.loop_len) s_player.loop_pos = 0;
}

uint32_t audPlayerFrameCount() {
    return s_player.frames;
}

int audPlayerOpen(int out, uint32_t sampleRate, int chl, int sync) {
    FunTrace trace(__func__);
    // An open player keeps its route, rate and mode; close it first to change any of them.
    if (s_player.track) {
        WRNMSG("already opend!");
        return 0;
    }
    permInstallService(nullptr);
    AudioSystem::clearAudioConfigCache();

    // Any `out` gives a valid row: 0 the speaker, 1 the earpiece, and 2, 7 or -1 the headphone.
    const OutRoute &route = kOutRoutes[out == 0 ? 0 : out == 1 ? 1 : 2];
    if (route.set_mode) AudioSystem::setPhoneState(route.mode);
    for (audio_devices_t device : kCompetingOutputs)
        if (device != route.device)
            AudioSystem::setDeviceConnectionState(device, AUDIO_POLICY_DEVICE_STATE_UNAVAILABLE,
                                                  "");
    // The routing results are only logged; a refused route does not end the open.
    android::status_t st = AudioSystem::setDeviceConnectionState(
        route.device, AUDIO_POLICY_DEVICE_STATE_AVAILABLE, "");
    DBGMSG("setDeviceStateIsConnection: status = %d\n", st);
    st = AudioSystem::setForceUse(route.usage, route.config);
    DBGMSG("setForceUse: status = %d\n", st);

    s_player.track.reset(new (std::nothrow) AudioTrack());
    if (!s_player.track) {
        ERRMSG("new fail!\n");
        return -2;
    }
    s_player.sync = sync != 0;

    st = AudioTrack::getMinFrameCount(&s_player.frames, route.stream, sampleRate);
    if (st != android::OK) {
        ERRMSG("getMinFrameCount error: status = %d\n", st);
        s_player.track.reset();
        return -1;
    }
    DBGMSG("default min frame count = %d\n", (int)s_player.frames);
    if (s_player.frames < kMinPlayerFrames) s_player.frames = kMinPlayerFrames;

    // Without a callback playSync pushes the data itself; with one the track fetches it from the
    // loop.
    st = s_player.track->set(route.stream, sampleRate, AUDIO_FORMAT_PCM_16_BIT,
                             chl == 0 ? AUDIO_CHANNEL_OUT_MONO : AUDIO_CHANNEL_OUT_STEREO,
                             s_player.frames, AUDIO_OUTPUT_FLAG_NONE,
                             s_player.sync ? nullptr : audPlayerLoopFill,
                             s_player.sync ? nullptr : s_player.track.get(), 0, nullptr, false, 0,
                             AudioTrack::TRANSFER_DEFAULT, nullptr, -1);
    if (st != android::OK) {
        ERRMSG("set error: status = %d\n", st);
        s_player.track.reset();
        return -3;
    }
    return 0;
}

int audPlayerPlay(const uint8_t *data, uint32_t size) {
    FunTrace trace(__func__);
    int ret;
    AT_ASSERT(s_player.track != nullptr);
    // Null data is accepted when `size` is 0, since neither play path then reads from it.
    if (!s_player.track || (size > 0 && !data))
        ret = -1;
    else
        ret = s_player.sync ? playSync(data, size) : playLoop(data, size);
    return ret;
}

int audPlayerClose() {
    FunTrace trace(__func__);
    if (s_player.track) {
        // The track must be at rest before it is dropped and before freeLoop below takes away the
        // memory its callback reads.
        stopAndWait(s_player.track.get());
        s_player.track->flush();
        s_player.track.reset();
    }
    freeLoop();
    s_player.frames = 0xFFFFFFFFu;
    return 0;
}

int audRcrderOpen(int indev, uint32_t sampleRate) {
    FunTrace trace(__func__);
    if (s_recorder.record) {
        WRNMSG("already opened!\n");
        return 0;
    }
    permInstallService("android.permission.RECORD_AUDIO");
    if (s_recorder.frames < kRecorderFrames) s_recorder.frames = kRecorderFrames;

    s_recorder.record.reset(new (std::nothrow) AudioRecord());
    if (!s_recorder.record) {
        ERRMSG("new fail!\n");
        return -2;
    }
    const InDev *in = nullptr;
    for (const InDev &d : kInDevs)
        if (d.indev == indev) in = &d;
    if (!in) {
        ERRMSG("received input device %d is invalid\n", indev);
        // Dropped again so that the recorder counts as closed; otherwise the next open would
        // answer "already opened" with an unusable record.
        s_recorder.record.reset();
        return -2;
    }
    ERRMSG("%s\n", in->name);
    if (in->device != AUDIO_DEVICE_NONE)
        AudioSystem::setDeviceConnectionState(in->device, AUDIO_POLICY_DEVICE_STATE_AVAILABLE, "");

    // No callback is given: captured data is fetched by audRcrderRecord.
    android::status_t st = s_recorder.record->set(
        in->source, sampleRate, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_IN_MONO, s_recorder.frames,
        nullptr, nullptr, 0, false, 0, AudioTrack::TRANSFER_DEFAULT, AUDIO_INPUT_FLAG_NONE);
    if (st != android::OK) {
        ERRMSG("set error: status = %d\n", st);
        s_recorder.record.reset();
        return -3;
    }
    s_recorder.record->start(AudioSystem::SYNC_EVENT_NONE, 0);
    // The first blocks after start are the microphone settling; they never reach the host.
    for (int i = 0; i < kPrimeReads; i++) audRcrderRecord(s_recorder.scratch, kPrimeBytes);
    return 0;
}

// A short read is still a success: 4000 bytes for a `size` of 5120 give 0, and the count goes only
// to the log.
int audRcrderRecord(uint8_t *buffer, uint32_t size) {
    agentLogEntry(__func__);  // a read logs its count instead of an exit line
    AT_ASSERT(s_recorder.record != nullptr);
    if (!s_recorder.record || !buffer) return -1;
    ssize_t n = s_recorder.record->read(buffer, size);
    ERRMSG("retunnum = %d", (int)n);
    return n > 0 ? 0 : -1;
}

int audRcrderClose() {
    FunTrace trace(__func__);
    if (s_recorder.record) {
        s_recorder.record->stop();
        s_recorder.record.reset();
    }
    return 0;
}

uint8_t headsetPlugState() {
    FunTrace trace(__func__);
    FILE *f = handset_fopen(kHeadsetState, "r");
    if (!f) {
        ERRMSG("open '%s' error: %s\n", kHeadsetState, strerror(errno));
        return 255;
    }
    char text[64];
    // One byte is kept free for the terminator atoi needs. An empty file leaves an empty text,
    // which gives state 0 and not 255.
    size_t n = fread(text, 1, sizeof text - 1, f);
    text[n] = '\0';
    fclose(f);
    DBGMSG("headset state = %s\n", text);
    // atoi stops at the newline, so "2\n" gives 2. The cast keeps the low 8 bits: 256 becomes 0,
    // and -1 becomes 255, the same value as a failed open.
    uint8_t state = (uint8_t)atoi(text);
    return state;
}
