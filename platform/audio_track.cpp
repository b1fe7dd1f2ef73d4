// AudioTrack of the media server (see media.h): a track's thread plays one period (half the
// track's frames) per period of real time, from its callback or from what was written into its
// buffer, into the output of its route (backend.h), so that a host build's test can measure
// what was heard and for how long. The route is picked once, at set(), as the real server picks
// its output.
#include "platform/media.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/audio_policy.h"
#include "platform/backend.h"

namespace android {

using namespace audio_server;

// Plays a track from a thread of its own, which set() creates and which sleeps until start() marks
// the track active. Data comes either from the callback or from a ring buffer that a writer fills
// through obtainBuffer() and then releaseBuffer(); fillPeriod() gathers one period of it and
// threadLoop() hands that to the output. The play state and ring positions are shared under lock_,
// and cv_ wakes whichever side waits on them. set() must succeed before the other calls have any
// effect on playback.
status_t AudioTrack::getMinFrameCount(uint32_t *frameCount, audio_stream_type_t streamType,
                                      uint32_t sampleRate) {
    (void)streamType;
    (void)sampleRate;
    if (!frameCount) return BAD_VALUE;
    MediaConfig c = read_config();
    if (c.min_frame_count <= 0) return NO_INIT;
    *frameCount = (uint32_t)c.min_frame_count;
    return OK;
}

AudioTrack::AudioTrack() = default;

// Setting exit_ under the lock ends both the thread's waits and a writer's. The join must come
// before the members go away, as the thread uses them to its end; it is skipped when set() never
// started a thread.
AudioTrack::~AudioTrack() {
    bool was_active;
    {
        std::lock_guard<std::mutex> guard(lock_);
        was_active = active_;
        exit_ = true;
        active_ = false;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (was_active) log_routing("track stop %s", route_);
}

status_t AudioTrack::set(audio_stream_type_t streamType, uint32_t sampleRate, audio_format_t format,
                         audio_channel_mask_t channelMask, uint32_t frameCount,
                         audio_output_flags_t flags, callback_t cbf, void *user,
                         int notificationFrames, const void *sharedBuffer, bool threadCanCallJava,
                         int sessionId, transfer_type transferType,
                         const audio_offload_info_t *offloadInfo, int uid) {
    (void)flags;
    (void)threadCanCallJava;
    (void)sessionId;
    (void)offloadInfo;
    (void)uid;
    if (thread_.joinable()) return INVALID_OPERATION;  // set once per track
    if (format != AUDIO_FORMAT_PCM_16_BIT || sampleRate == 0 || sampleRate > 192000 ||
        (channelMask != AUDIO_CHANNEL_OUT_MONO && channelMask != AUDIO_CHANNEL_OUT_STEREO) ||
        sharedBuffer != nullptr)
        return BAD_VALUE;
    // The transfer type must agree with the callback's presence. Any type that passes these checks
    // leaves the choice to cbf: with one the track pulls data, without one it uses the ring.
    if (transferType == TRANSFER_CALLBACK && !cbf) return BAD_VALUE;
    if ((transferType == TRANSFER_OBTAIN || transferType == TRANSFER_SYNC) && cbf) return BAD_VALUE;
    if (transferType == TRANSFER_SHARED) return BAD_VALUE;
    if (frameCount == 0) {
        status_t st = getMinFrameCount(&frameCount, streamType, sampleRate);
        if (st != OK) return st;
    }
    stream_ = streamType == AUDIO_STREAM_DEFAULT ? AUDIO_STREAM_MUSIC : streamType;
    sample_rate_ = sampleRate;
    format_ = format;
    channels_ = channelMask == AUDIO_CHANNEL_OUT_STEREO ? 2 : 1;
    frame_count_ = frameCount;
    // A notification period is used only if it is shorter than the buffer. For 1024 frames, 256
    // gives 256, while 0 or 1024 gives 512; the floor of 1 keeps a one-frame track from having an
    // empty period.
    period_frames_ = notificationFrames > 0 && (uint32_t)notificationFrames < frameCount
                         ? (uint32_t)notificationFrames
                         : std::max<uint32_t>(1, frameCount / 2);
    cbf_ = cbf;
    user_ = user;
    route_ = pick_output(read_policy(), stream_);
    if (!cbf_) ring_.assign((size_t)frame_count_ * frameSize(), 0);
    status_ = OK;
    // The thread starts last because threadLoop() reads the period, rate and route before it takes
    // the lock.
    thread_ = std::thread(&AudioTrack::threadLoop, this);
    return OK;
}

status_t AudioTrack::start() {
    if (status_ != OK) return INVALID_OPERATION;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Starting an active track does nothing, so its output is not reopened.
        if (active_) return OK;
        active_ = true;
        restart_output_ = true;
    }
    cv_.notify_all();
    log_routing("track start %s stream=%d rate=%u channels=%u frames=%u", route_, stream_,
                sample_rate_, channels_, frame_count_);
    return OK;
}

// Does not wait for a callback in progress; stopped() turns true only after that returns. Data
// left in the ring stays for the next start unless flush() drops it.
void AudioTrack::stop() {
    bool was_active;
    {
        std::lock_guard<std::mutex> guard(lock_);
        was_active = active_;
        active_ = false;
    }
    cv_.notify_all();
    if (was_active) log_routing("track stop %s", route_);
}

bool AudioTrack::stopped() const {
    std::lock_guard<std::mutex> guard(lock_);
    return !active_ && !in_callback_;
}

void AudioTrack::flush() {
    std::lock_guard<std::mutex> guard(lock_);
    if (active_) return;  // only a stopped track drops its data
    read_ = 0;
    filled_ = 0;
    cv_.notify_all();
}

status_t AudioTrack::obtainBuffer(Buffer *audioBuffer, int32_t waitCount) {
    if (!audioBuffer) return BAD_VALUE;
    if (status_ != OK || cbf_) return INVALID_OPERATION;
    if (audioBuffer->frameCount == 0) {
        audioBuffer->size = 0;
        audioBuffer->raw = nullptr;
        return BAD_VALUE;
    }
    std::unique_lock<std::mutex> lk(lock_);
    auto has_room = [&] { return ring_.size() - filled_ >= frameSize() || exit_; };
    if (!has_room()) {
        if (waitCount == 0) return WOULD_BLOCK;
        // A negative count waits without limit; a positive one counts 10 ms steps, so 5 waits up
        // to 50 ms.
        if (waitCount < 0) {
            cv_.wait(lk, has_room);
        } else if (!cv_.wait_for(lk, std::chrono::milliseconds(10 * waitCount), has_room)) {
            return TIMED_OUT;
        }
        if (exit_) return DEAD_OBJECT;
    }
    size_t write_pos = (read_ + filled_) % ring_.size();
    // A buffer cannot wrap, so it ends at the ring's end. With a 4096-byte ring, read_ 3000 and
    // filled_ 600, writing starts at 3600 and gets 496 bytes of the 3496 free; the rest takes
    // another call.
    size_t contiguous = std::min(ring_.size() - filled_, ring_.size() - write_pos);
    size_t frames = std::min(audioBuffer->frameCount, contiguous / frameSize());
    audioBuffer->frameCount = frames;
    audioBuffer->size = frames * frameSize();
    audioBuffer->raw = &ring_[write_pos];
    // The space is only lent here: filled_ grows in releaseBuffer(), so the thread does not play
    // bytes still being written.
    obtained_ = true;
    return OK;
}

void AudioTrack::releaseBuffer(Buffer *audioBuffer) {
    if (!audioBuffer || status_ != OK || cbf_) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (!obtained_) return;
    obtained_ = false;
    // Whole frames only, as the track counts in frames; a trailing partial frame is dropped.
    size_t room = ring_.size() - filled_;
    size_t bytes = std::min(audioBuffer->size / frameSize() * frameSize(), room);
    filled_ += bytes;
}

// One period's data into `dest` (zeroed): from the callback, or from the ring buffer. Called
// with the lock held; the callback runs without it.
size_t AudioTrack::fillPeriod(uint8_t *dest, size_t bytes, std::unique_lock<std::mutex> &lock) {
    memset(dest, 0, bytes);
    if (!cbf_) {
        size_t n = std::min(bytes, filled_);
        // Copies in two parts when the data wraps. In a 4096-byte ring with read_ at 3840, 640
        // bytes split into 256 at the end and 384 from the start, leaving read_ at 384.
        size_t first = std::min(n, ring_.size() - read_);
        memcpy(dest, &ring_[read_], first);
        memcpy(dest + first, &ring_[0], n - first);
        read_ = (read_ + n) % ring_.size();
        filled_ -= n;
        cv_.notify_all();
        return n;
    }
    size_t filled = 0;
    in_callback_ = true;
    // The callback may be asked several times for one period, until it is full, the track stops or
    // no data comes.
    while (filled < bytes && active_ && !exit_) {
        Buffer b;
        b.frameCount = (bytes - filled) / frameSize();
        b.size = bytes - filled;
        b.raw = dest + filled;
        // Without the lock held, the callback can call stop() on this same track without
        // deadlocking.
        lock.unlock();
        cbf_(EVENT_MORE_DATA, user_, &b);
        lock.lock();
        size_t got = std::min(b.size, bytes - filled);
        if (got == 0) break;
        filled += got;
    }
    in_callback_ = false;
    cv_.notify_all();
    return filled;
}

void AudioTrack::threadLoop() {
    const size_t period_bytes = (size_t)period_frames_ * frameSize();
    // Multiplying in 64 bits before dividing keeps the fraction of a second: 480 frames at 48000
    // Hz give 10 ms.
    const auto period =
        std::chrono::nanoseconds((int64_t)period_frames_ * 1000000000 / sample_rate_);
    std::vector<uint8_t> buf(period_bytes);
    bool has_route = strcmp(route_, "none") != 0;
    AudioOutput *out = nullptr;
    auto next = std::chrono::steady_clock::now();

    std::unique_lock<std::mutex> lk(lock_);
    while (!exit_) {
        if (!active_) {
            cv_.wait(lk, [&] { return active_ || exit_; });
            // Restarts the clock so that idle time is not counted as periods owed.
            next = std::chrono::steady_clock::now();
            continue;
        }
        if (restart_output_) {
            restart_output_ = false;
            lk.unlock();
            audio_output_close(out);
            out = has_route ? audio_output_open(route_, sample_rate_, channels_) : nullptr;
            next = std::chrono::steady_clock::now();
            lk.lock();
            continue;
        }
        // Deadlines add up from the previous one, so time spent filling and writing does not
        // stretch the pace. A wait ended by a state change plays nothing and goes round to look
        // again.
        next += period;
        if (cv_.wait_until(lk, next, [&] { return !active_ || exit_ || restart_output_; }))
            continue;
        size_t n = fillPeriod(buf.data(), period_bytes, lk);
        // A thread that fell far behind (a stalled machine) resumes in real time, not in a burst.
        if (std::chrono::steady_clock::now() - next > 4 * period)
            next = std::chrono::steady_clock::now();
        // With no output the data has still been consumed at real-time pace. A short period writes
        // only the bytes it got, not the zeros after them.
        if (n == 0 || !out) continue;
        lk.unlock();
        audio_output_write(out, buf.data(), n);
        lk.lock();
    }
    lk.unlock();
    audio_output_close(out);
}

}  // namespace android
