// The media client as the agent sees it: AudioSystem (routing), AudioTrack (playback) and
// AudioRecord (capture), with the operations and argument orders the agent uses.
//
// The media server behind them is the platform's own, run in this process; its state is in the
// "audio/" folder of the platform's state folder (the root's "sim/audio/" in a host build):
// - "policy": the routing state (phone mode, forced uses, available devices), shared by every
//   process of the handset; each AudioSystem call changes it under a file lock.
// - "config": the server's settings (in a host build, what the scenario gives it):
//   "min_frame_count N" and, per microphone (builtin, headset, back), "mic NAME HZ LEVEL" (a
//   sine tone of HZ at peak LEVEL, HZ 0 for silence) or "mic NAME none" (no such microphone: a
//   recorder on it fails to set up).
// A host build also leaves there what the simulator and the tests read:
// - "routing.log": one line per routing call and per track or recorder start and stop, e.g.
//   "setForceUse 1 1 0" (arguments, then the returned status) or "track start speaker ...".
// - "<route>.wav" (speaker, receiver, headphone, headset): what a track played on that route,
//   written at the track's real sample rate by the track's own thread while it runs; a started
//   track rewrites its route's file from the start.
// On a handset a track plays into nothing: the server has no sound device of its own.
//
// The routing calls and the recorder need the "permission" service (see platform/services.h):
// without a grant they answer PERMISSION_DENIED and change nothing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "platform/services.h"

typedef int32_t audio_mode_t;
enum {
    AUDIO_MODE_NORMAL = 0,
    AUDIO_MODE_RINGTONE = 1,
    AUDIO_MODE_IN_CALL = 2,
    AUDIO_MODE_IN_COMMUNICATION = 3,
};

typedef uint32_t audio_devices_t;
enum : uint32_t {
    AUDIO_DEVICE_NONE = 0x0,
    AUDIO_DEVICE_OUT_EARPIECE = 0x1,
    AUDIO_DEVICE_OUT_SPEAKER = 0x2,
    AUDIO_DEVICE_OUT_WIRED_HEADSET = 0x4,
    AUDIO_DEVICE_OUT_WIRED_HEADPHONE = 0x8,
    AUDIO_DEVICE_BIT_IN = 0x80000000,
    AUDIO_DEVICE_IN_BUILTIN_MIC = AUDIO_DEVICE_BIT_IN | 0x4,
    AUDIO_DEVICE_IN_WIRED_HEADSET = AUDIO_DEVICE_BIT_IN | 0x10,
    AUDIO_DEVICE_IN_BACK_MIC = AUDIO_DEVICE_BIT_IN | 0x80,
};

typedef int32_t audio_policy_dev_state_t;
enum {
    AUDIO_POLICY_DEVICE_STATE_UNAVAILABLE = 0,
    AUDIO_POLICY_DEVICE_STATE_AVAILABLE = 1,
};

typedef int32_t audio_policy_force_use_t;
enum {
    AUDIO_POLICY_FORCE_FOR_COMMUNICATION = 0,
    AUDIO_POLICY_FORCE_FOR_MEDIA = 1,
    AUDIO_POLICY_FORCE_FOR_RECORD = 2,
    AUDIO_POLICY_FORCE_FOR_DOCK = 3,
    AUDIO_POLICY_FORCE_FOR_SYSTEM = 4,
    AUDIO_POLICY_FORCE_USE_CNT = 5,
};

typedef int32_t audio_policy_forced_cfg_t;
enum {
    AUDIO_POLICY_FORCE_NONE = 0,
    AUDIO_POLICY_FORCE_SPEAKER = 1,
    AUDIO_POLICY_FORCE_HEADPHONES = 2,
    AUDIO_POLICY_FORCE_BT_SCO = 3,
    AUDIO_POLICY_FORCE_CFG_CNT = 16,
};

typedef int32_t audio_stream_type_t;
enum {
    AUDIO_STREAM_DEFAULT = -1,
    AUDIO_STREAM_VOICE_CALL = 0,
    AUDIO_STREAM_SYSTEM = 1,
    AUDIO_STREAM_RING = 2,
    AUDIO_STREAM_MUSIC = 3,
    AUDIO_STREAM_ALARM = 4,
    AUDIO_STREAM_NOTIFICATION = 5,
};

typedef uint32_t audio_format_t;
enum : uint32_t {
    AUDIO_FORMAT_PCM_16_BIT = 0x1,
    AUDIO_FORMAT_PCM_8_BIT = 0x2,
};

typedef uint32_t audio_channel_mask_t;
enum : uint32_t {
    AUDIO_CHANNEL_OUT_MONO = 0x1,
    AUDIO_CHANNEL_OUT_STEREO = 0x3,
    AUDIO_CHANNEL_IN_MONO = 0x10,
    AUDIO_CHANNEL_IN_STEREO = 0xc,
};

typedef uint32_t audio_output_flags_t;
enum : uint32_t { AUDIO_OUTPUT_FLAG_NONE = 0 };
typedef uint32_t audio_input_flags_t;
enum : uint32_t { AUDIO_INPUT_FLAG_NONE = 0 };

typedef int32_t audio_source_t;
enum {
    AUDIO_SOURCE_DEFAULT = 0,
    AUDIO_SOURCE_MIC = 1,
    AUDIO_SOURCE_VOICE_UPLINK = 2,
    AUDIO_SOURCE_VOICE_DOWNLINK = 3,
    AUDIO_SOURCE_VOICE_CALL = 4,
    AUDIO_SOURCE_CAMCORDER = 5,
    AUDIO_SOURCE_VOICE_RECOGNITION = 6,
    AUDIO_SOURCE_VOICE_COMMUNICATION = 7,
};

struct audio_offload_info_t;

namespace android {

class AudioSystem {
  public:
    enum sync_event_t { SYNC_EVENT_NONE = 0 };

    static status_t setPhoneState(audio_mode_t state);
    static status_t setDeviceConnectionState(audio_devices_t device, audio_policy_dev_state_t state,
                                             const char *device_address);
    static audio_policy_dev_state_t getDeviceConnectionState(audio_devices_t device,
                                                             const char *device_address);
    static status_t setForceUse(audio_policy_force_use_t usage, audio_policy_forced_cfg_t config);
    static audio_policy_forced_cfg_t getForceUse(audio_policy_force_use_t usage);
    // Forgets what this process cached about the media server (its output parameters).
    static void clearAudioConfigCache();
};

class AudioTrack {
  public:
    enum event_type {
        EVENT_MORE_DATA = 0,  // info: the Buffer to fill; set its size to the bytes written
        EVENT_UNDERRUN = 1,
        EVENT_LOOP_END = 2,
        EVENT_MARKER = 3,
        EVENT_NEW_POS = 4,
        EVENT_BUFFER_END = 5,
    };
    enum transfer_type {
        TRANSFER_DEFAULT,
        TRANSFER_CALLBACK,
        TRANSFER_OBTAIN,
        TRANSFER_SYNC,
        TRANSFER_SHARED,
    };

    class Buffer {
      public:
        size_t frameCount;
        size_t size;  // bytes
        union {
            void *raw;
            short *i16;
            int8_t *i8;
        };
    };

    typedef void (*callback_t)(int event, void *user, void *info);

    // The smallest frame count a track of this stream and rate may have.
    static status_t getMinFrameCount(uint32_t *frameCount,
                                     audio_stream_type_t streamType = AUDIO_STREAM_DEFAULT,
                                     uint32_t sampleRate = 0);

    AudioTrack();
    ~AudioTrack();
    AudioTrack(const AudioTrack &) = delete;
    AudioTrack &operator=(const AudioTrack &) = delete;

    // With a callback, the track's thread asks it for data (EVENT_MORE_DATA) while running;
    // without one, data comes through obtainBuffer/releaseBuffer. The route is chosen here,
    // from the routing state in force.
    status_t set(audio_stream_type_t streamType, uint32_t sampleRate, audio_format_t format,
                 audio_channel_mask_t channelMask, uint32_t frameCount, audio_output_flags_t flags,
                 callback_t cbf, void *user, int notificationFrames, const void *sharedBuffer,
                 bool threadCanCallJava, int sessionId, transfer_type transferType,
                 const audio_offload_info_t *offloadInfo, int uid);
    status_t initCheck() const { return status_; }

    status_t start();
    // Asks the track to stop; it has stopped when stopped() says so (the callback is then not
    // running and will not run again until the next start).
    void stop();
    bool stopped() const;
    // Drops the data not yet played.
    void flush();

    // A contiguous free part of the track's buffer of at most audioBuffer->frameCount frames.
    // waitCount: -1 waits for room without limit, 0 never waits, N waits up to N x 10 ms.
    // Returns OK, WOULD_BLOCK (waitCount 0) or TIMED_OUT when there is no room, or
    // INVALID_OPERATION for a track with a callback or not set up.
    status_t obtainBuffer(Buffer *audioBuffer, int32_t waitCount);
    // Hands audioBuffer->size bytes of an obtained buffer to the track.
    void releaseBuffer(Buffer *audioBuffer);

    audio_format_t format() const { return format_; }
    uint32_t channelCount() const { return channels_; }
    uint32_t frameCount() const { return frame_count_; }
    size_t frameSize() const { return channels_ * sizeof(int16_t); }
    uint32_t getSampleRate() const { return sample_rate_; }
    audio_stream_type_t streamType() const { return stream_; }
    // The route name ("speaker", "receiver", "headphone", "headset" or "none").
    const char *routeName() const { return route_; }

  private:
    void threadLoop();
    size_t fillPeriod(uint8_t *dest, size_t bytes, std::unique_lock<std::mutex> &lock);

    status_t status_ = NO_INIT;
    audio_stream_type_t stream_ = AUDIO_STREAM_DEFAULT;
    uint32_t sample_rate_ = 0;
    audio_format_t format_ = AUDIO_FORMAT_PCM_16_BIT;
    uint32_t channels_ = 0;
    uint32_t frame_count_ = 0;
    uint32_t period_frames_ = 0;
    callback_t cbf_ = nullptr;
    void *user_ = nullptr;
    const char *route_ = "none";

    mutable std::mutex lock_;
    std::condition_variable cv_;
    bool active_ = false;
    bool in_callback_ = false;
    bool exit_ = false;
    bool restart_output_ = false;
    // Ring buffer of an obtain/release track: [read_, read_ + filled_) holds data.
    std::vector<uint8_t> ring_;
    size_t read_ = 0;
    size_t filled_ = 0;
    bool obtained_ = false;
    std::thread thread_;
};

class AudioRecord {
  public:
    typedef void (*callback_t)(int event, void *user, void *info);

    AudioRecord() = default;
    ~AudioRecord();
    AudioRecord(const AudioRecord &) = delete;
    AudioRecord &operator=(const AudioRecord &) = delete;

    // The microphone is chosen here from the source and the available input devices: the
    // camcorder source takes the back microphone when it is available, the others the wired
    // headset microphone when available; otherwise the built-in one.
    status_t set(audio_source_t inputSource, uint32_t sampleRate, audio_format_t format,
                 audio_channel_mask_t channelMask, int frameCount, callback_t cbf, void *user,
                 int notificationFrames, bool threadCanCallJava, int sessionId,
                 AudioTrack::transfer_type transferType, audio_input_flags_t flags);
    status_t initCheck() const { return status_; }
    status_t start(AudioSystem::sync_event_t event = AudioSystem::SYNC_EVENT_NONE,
                   int triggerSession = 0);
    void stop();
    // Blocks until `size` bytes (whole frames) were captured since start and copies them;
    // capture goes on between reads, and what does not fit the recorder's buffer of frameCount
    // frames is lost, the oldest first. Returns the byte count or a negative status.
    ssize_t read(void *buffer, size_t size);
    // The microphone name ("builtin", "headset", "back").
    const char *micName() const { return mic_; }

  private:
    status_t status_ = NO_INIT;
    uint32_t sample_rate_ = 0;
    uint32_t channels_ = 1;
    uint32_t frame_count_ = 0;
    const char *mic_ = "builtin";
    int tone_hz_ = 0;
    int level_ = 0;
    bool active_ = false;
    int64_t start_ns_ = 0;
    uint64_t consumed_ = 0;  // frames handed out (or lost) since start
};

}  // namespace android
