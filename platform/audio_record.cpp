// AudioRecord of the media server (see media.h): capture in real time from the microphone the
// policy gives a recorder's source, whose sound the settings give as a tone (or silence).
#include "platform/media.h"

#include <chrono>
#include <cmath>

#include "platform/audio_policy.h"
#include "platform/log.h"

namespace android {

using namespace audio_server;

namespace {

// Capture is worked out from the clock, with no thread or stored samples. set() checks the request
// and copies the tone of the microphone the policy picks, start() notes the time, and read()
// derives from the elapsed time how many frames exist, sleeps while there are too few, then
// computes them as a sine. consumed_ is the position since the start that the next read continues
// from.
const char kTag[] = "AudioFlinger";
const char kRecordAudio[] = "android.permission.RECORD_AUDIO";

// The steady clock does not jump when the time of day is set, so the frame count never runs
// backwards.
int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

AudioRecord::~AudioRecord() {
    stop();
}

status_t AudioRecord::set(audio_source_t inputSource, uint32_t sampleRate, audio_format_t format,
                          audio_channel_mask_t channelMask, int frameCount, callback_t cbf,
                          void *user, int notificationFrames, bool threadCanCallJava, int sessionId,
                          AudioTrack::transfer_type transferType, audio_input_flags_t flags) {
    (void)user;
    (void)notificationFrames;
    (void)threadCanCallJava;
    (void)sessionId;
    (void)transferType;
    (void)flags;
    if (status_ == OK) return INVALID_OPERATION;
    if (cbf) return BAD_VALUE;  // capture by read() only
    if (format != AUDIO_FORMAT_PCM_16_BIT || sampleRate == 0 || sampleRate > 48000 ||
        (channelMask != AUDIO_CHANNEL_IN_MONO && channelMask != AUDIO_CHANNEL_IN_STEREO) ||
        inputSource < AUDIO_SOURCE_DEFAULT || inputSource > AUDIO_SOURCE_VOICE_COMMUNICATION)
        return BAD_VALUE;
    if (!checkCallingPermission(kRecordAudio)) return PERMISSION_DENIED;
    MediaConfig c = read_config();
    // The microphone is chosen once, here; a later change of the policy does not move this
    // recorder.
    int mic = pick_mic(read_policy(), inputSource);
    if (!c.mics[mic].present) {
        android_log_print(ANDROID_LOG_ERROR, kTag, "no %s microphone", kMicNames[mic]);
        return NO_INIT;
    }
    sample_rate_ = sampleRate;
    channels_ = channelMask == AUDIO_CHANNEL_IN_STEREO ? 2 : 1;
    // With no count given the buffer holds a tenth of a second: 1600 frames at 16000 Hz.
    frame_count_ = frameCount > 0 ? (uint32_t)frameCount : sampleRate / 10;
    mic_ = kMicNames[mic];
    tone_hz_ = c.mics[mic].hz;
    level_ = c.mics[mic].level;
    status_ = OK;
    return OK;
}

status_t AudioRecord::start(AudioSystem::sync_event_t, int) {
    if (status_ != OK) return INVALID_OPERATION;
    // A second start keeps the running clock and position.
    if (active_) return OK;
    active_ = true;
    start_ns_ = now_ns();
    consumed_ = 0;
    log_routing("record start %s rate=%u channels=%u", mic_, sample_rate_, channels_);
    return OK;
}

void AudioRecord::stop() {
    if (!active_) return;
    active_ = false;
    log_routing("record stop %s", mic_);
}

ssize_t AudioRecord::read(void *buffer, size_t size) {
    if (status_ != OK) return NO_INIT;
    if (!active_) return INVALID_OPERATION;
    if (!buffer) return BAD_VALUE;
    const size_t frame_bytes = channels_ * sizeof(int16_t);
    // Only whole frames are delivered: 10 bytes of stereo make 2 frames, and 8 is returned.
    const uint64_t frames = size / frame_bytes;
    if (frames == 0) return 0;
    for (;;) {
        // After 250 ms at 16000 Hz, 4000 frames exist. With a buffer of 1600 and nothing read yet,
        // the position moves to 2400.
        uint64_t captured = (uint64_t)(now_ns() - start_ns_) * sample_rate_ / 1000000000ull;
        // Overrun: what the recorder's buffer could not hold is gone.
        if (captured > consumed_ + frame_count_) consumed_ = captured - frame_count_;
        if (captured >= consumed_ + frames) break;
        uint64_t missing = consumed_ + frames - captured;
        // 160 missing frames at 16000 Hz mean 10 ms. The extra microsecond covers the division's
        // rounding down, and the loop checks the clock again after waking.
        std::this_thread::sleep_for(
            std::chrono::nanoseconds(missing * 1000000000ull / sample_rate_ + 1000));
    }
    int16_t *out = static_cast<int16_t *>(buffer);
    const double step = 2.0 * M_PI * tone_hz_ / sample_rate_;
    for (uint64_t i = 0; i < frames; i++) {
        // The phase follows the absolute sample index (whole seconds dropped: a tone of whole
        // hertz repeats every second), so the tone runs on across reads.
        uint64_t n = (consumed_ + i) % sample_rate_;
        // read_config keeps the level within 0 to 32767, so the rounded sample fits 16 bits. A
        // tone of 0 Hz is silence.
        int16_t v = tone_hz_ > 0 ? (int16_t)lrint(level_ * sin(step * (double)n)) : 0;
        for (uint32_t ch = 0; ch < channels_; ch++) out[i * channels_ + ch] = v;
    }
    consumed_ += frames;
    return (ssize_t)(frames * frame_bytes);
}

}  // namespace android
