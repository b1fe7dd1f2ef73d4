// The simulated media server behind AudioSystem, AudioTrack and AudioRecord: see media.h.
//
// Routing state lives in the root so that every process of the simulated handset sees the same
// policy; a track picks its route once, at set(), as the real one picks its output. A track's
// thread plays one period (half the track's frames) per period of real time and appends it to
// its route's WAV file, so a test can measure what was heard and for how long.
#include "platform/media.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "platform/log.h"
#include "platform/paths.h"

namespace android {

namespace {

// Keeps one routing policy as text in the root, turns it into an output or microphone name, and
// simulates streams by the time elapsed on the steady clock. The AudioSystem setters change the
// policy through update_policy; a track or recorder reads it in set(), so a later change does not
// move a stream that is already set. A track's thread starts in set() and shares its flags and
// ring buffer with the callers under lock_, with cv_ announcing changes. A recorder has no thread:
// read() works out its samples when asked. For both, set() has to succeed before start().
const char kTag[] = "AudioFlinger";
const char kAudioDir[] = "/sim/audio";
const char kModifyAudio[] = "android.permission.MODIFY_AUDIO_SETTINGS";
const char kRecordAudio[] = "android.permission.RECORD_AUDIO";
constexpr int kMaxDevices = 32;

// Steady clock, so setting the wall clock does not disturb the count of recorded samples. Only
// differences between two values mean anything.
int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The parent comes first, since the second directory is made inside it. The results are not looked
// at; a caller finds out when it opens its file.
void ensure_audio_dir() {
    handset_mkdir("/sim", 0755);
    handset_mkdir(kAudioDir, 0755);
}

// The line and its newline go out in a single write on an O_APPEND descriptor, so lines from
// several processes land one after another instead of overwriting each other. A failure is
// dropped: logging does not change the result of the call being logged.
void append_line(const char *file, const char *text) {
    ensure_audio_dir();
    std::string path = handset_path(std::string(kAudioDir) + "/" + file);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string line = std::string(text) + "\n";
    ssize_t n = write(fd, line.data(), line.size());
    (void)n;
    close(fd);
}

void log_routing(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed buffer, so a text is cut at 255 characters. The AudioSystem setters pass
// their status too, which puts refused calls in the log beside the ones that worked.
void log_routing(const char *fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    append_line("routing.log", text);
}

// --- What the scenario gives the media server ---

enum MicIndex { MIC_BUILTIN, MIC_HEADSET, MIC_BACK, MIC_COUNT };
// Indexed by MicIndex, so the order has to match the enum. The same names are matched in the "mic"
// lines of the config and written to the routing log.
const char *const kMicNames[MIC_COUNT] = {"builtin", "headset", "back"};

struct MicConfig {
    // When false, AudioRecord::set fails with NO_INIT if the policy picks this microphone.
    bool present;
    // Frequency of the tone this microphone hears; zero or less records silence.
    int hz;
    // Peak sample value of the tone. read_config keeps it within 0 to 32767, so the samples fit in
    // 16 bits.
    int level;
};

// The values here hold when there is no config file, and for each setting the file does not
// mention.
struct MediaConfig {
    long min_frame_count = 1024;
    MicConfig mics[MIC_COUNT] = {{true, 1000, 8000}, {true, 500, 8000}, {true, 2000, 8000}};
};

// Reads lines such as "min_frame_count 2048", "mic back none" or "mic headset 440 12000". Lines
// with another key or too few words are skipped, and a later line for the same setting wins. The
// file is read again for each track or recorder that needs it, so a changed scenario applies to
// the next one.
MediaConfig read_config() {
    MediaConfig c;
    FILE *f = handset_fopen("/sim/audio/config", "r");
    if (!f) return c;
    char line[128];
    while (fgets(line, sizeof line, f)) {
        char key[32], name[32], third[32];
        int n = sscanf(line, "%31s %31s %31s", key, name, third);
        if (n >= 2 && !strcmp(key, "min_frame_count")) {
            c.min_frame_count = strtol(name, nullptr, 0);
        } else if (n >= 3 && !strcmp(key, "mic")) {
            for (int i = 0; i < MIC_COUNT; i++) {
                if (strcmp(name, kMicNames[i]) != 0) continue;
                MicConfig &m = c.mics[i];
                if (!strcmp(third, "none")) {
                    m.present = false;
                } else {
                    // Scans the line again for the numbers. "mic headset 440" gives 440 Hz at the
                    // default level 8000, and a third word that is not a number leaves hz at 0,
                    // which is a present but silent microphone.
                    int hz = 0, level = 8000;
                    sscanf(line, "%*s %*s %d %d", &hz, &level);
                    m = MicConfig{true, hz, std::min(std::max(level, 0), 32767)};
                }
            }
        }
    }
    fclose(f);
    return c;
}

// --- Routing policy, shared through the root ---

struct Policy {
    int mode = AUDIO_MODE_NORMAL;
    // Indexed by the usage, holding the forced configuration for it; 0 forces nothing.
    int force[AUDIO_POLICY_FORCE_USE_CNT] = {0, 0, 0, 0, 0};
    // Only the first `count` entries are in force. A fresh root starts with the earpiece, the
    // speaker and the built-in microphone.
    uint32_t devices[kMaxDevices] = {AUDIO_DEVICE_OUT_EARPIECE, AUDIO_DEVICE_OUT_SPEAKER,
                                     AUDIO_DEVICE_IN_BUILTIN_MIC};
    int count = 3;

    bool available(uint32_t device) const {
        for (int i = 0; i < count; i++)
            if (devices[i] == device) return true;
        return false;
    }
};

// Builds a whole new policy and assigns it at the end, so nothing of the old `p` survives. A
// setting without a line takes its default, and an empty text therefore yields the default policy.
void parse_policy(const char *text, Policy &p) {
    Policy fresh;
    fresh.count = 0;
    // Tells a text that says nothing about devices, which gets the default three, from one that
    // says no device is available, which keeps an empty list.
    bool any_device_line = false;
    for (const char *line = text; line && *line;) {
        int a = 0, b = 0;
        unsigned device = 0;
        if (sscanf(line, "mode %d", &a) == 1) {
            fresh.mode = a;
        } else if (sscanf(line, "force %d %d", &a, &b) == 2) {
            // The index comes from a file, so it is checked before it is used on the array.
            if (a >= 0 && a < AUDIO_POLICY_FORCE_USE_CNT) fresh.force[a] = b;
        } else if (sscanf(line, "available %x", &device) == 1) {
            any_device_line = true;
            if (fresh.count < kMaxDevices) fresh.devices[fresh.count++] = device;
        } else if (!strncmp(line, "available", 9)) {
            any_device_line = true;  // "available" alone: nothing is
        }
        line = strchr(line, '\n');
        if (line) line++;
    }
    if (!any_device_line) {
        Policy defaults;
        memcpy(fresh.devices, defaults.devices, sizeof fresh.devices);
        fresh.count = defaults.count;
    }
    p = fresh;
}

// Writes what parse_policy reads, so the two have to change together. With no devices it writes a
// bare "available" line; without that line the next reading would bring the default devices back.
std::string format_policy(const Policy &p) {
    char line[64];
    std::string text;
    snprintf(line, sizeof line, "mode %d\n", p.mode);
    text += line;
    for (int i = 0; i < AUDIO_POLICY_FORCE_USE_CNT; i++) {
        snprintf(line, sizeof line, "force %d %d\n", i, p.force[i]);
        text += line;
    }
    if (p.count == 0) text += "available\n";
    for (int i = 0; i < p.count; i++) {
        snprintf(line, sizeof line, "available 0x%x\n", p.devices[i]);
        text += line;
    }
    return text;
}

// Runs `change` on the policy under an exclusive lock and writes it back when it returns OK.
template <typename Change>
status_t update_policy(Change change) {
    // The directory has to exist before the open below can create the policy file in it.
    ensure_audio_dir();
    std::string path = handset_path("/sim/audio/policy");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return NO_INIT;
    // Held across reading, changing and writing, so two processes that change the policy at once
    // do not lose one of the changes.
    flock(fd, LOCK_EX);
    char text[2048];
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    // A new, empty file or a failed read ends up as an empty text, which parses to the default
    // policy.
    text[n > 0 ? n : 0] = '\0';
    Policy p;
    parse_policy(text, p);
    status_t status = change(p);
    if (status == OK) {
        std::string out = format_policy(p);
        // Emptied first because the new text may be shorter than the old one, for instance after a
        // device is removed, and the old tail would be parsed as further lines.
        if (ftruncate(fd, 0) != 0 || pwrite(fd, out.data(), out.size(), 0) != (ssize_t)out.size())
            status = NO_INIT;
    }
    flock(fd, LOCK_UN);
    close(fd);
    return status;
}

// Falls back to the default policy when the file cannot be read, as before the first change in a
// root.
Policy read_policy() {
    Policy p;
    char text[2048];
    if (handset_read_file("/sim/audio/policy", text, sizeof text) >= 0) parse_policy(text, p);
    return p;
}

// Accepts exactly one device bit besides the input flag. Clearing the lowest set bit leaves zero
// only for a single bit: 0x4 & 0x3 is 0, while 0x6 & 0x5 is 0x4 and is refused.
bool single_device(audio_devices_t device) {
    uint32_t bits = device & ~AUDIO_DEVICE_BIT_IN;
    return bits != 0 && (bits & (bits - 1)) == 0;
}

// Every stream follows the phone route in a call or in communication mode; otherwise a
// forced speaker wins, then wired headphones, a wired headset, the speaker, the earpiece.
const char *pick_output(const Policy &p, audio_stream_type_t stream) {
    (void)stream;
    bool phone = p.mode == AUDIO_MODE_IN_CALL || p.mode == AUDIO_MODE_IN_COMMUNICATION;
    int forced = phone ? p.force[AUDIO_POLICY_FORCE_FOR_COMMUNICATION]
                       : p.force[AUDIO_POLICY_FORCE_FOR_MEDIA];
    // The forced speaker counts only while the speaker is in the list; otherwise the choice goes
    // on as if nothing were forced.
    if (forced == AUDIO_POLICY_FORCE_SPEAKER && p.available(AUDIO_DEVICE_OUT_SPEAKER))
        return "speaker";
    if (p.available(AUDIO_DEVICE_OUT_WIRED_HEADPHONE)) return "headphone";
    if (p.available(AUDIO_DEVICE_OUT_WIRED_HEADSET)) return "headset";
    // In a call the earpiece comes before the speaker; outside one the two lines below turn that
    // order round.
    if (phone && p.available(AUDIO_DEVICE_OUT_EARPIECE)) return "receiver";
    if (p.available(AUDIO_DEVICE_OUT_SPEAKER)) return "speaker";
    if (p.available(AUDIO_DEVICE_OUT_EARPIECE)) return "receiver";
    return "none";
}

// The camcorder source ignores a wired headset. The built-in microphone is the fallback without a
// look at the policy's list; whether it exists is decided by the config, in AudioRecord::set.
int pick_mic(const Policy &p, audio_source_t source) {
    if (source == AUDIO_SOURCE_CAMCORDER)
        return p.available(AUDIO_DEVICE_IN_BACK_MIC) ? MIC_BACK : MIC_BUILTIN;
    return p.available(AUDIO_DEVICE_IN_WIRED_HEADSET) ? MIC_HEADSET : MIC_BUILTIN;
}

// --- WAV output ---

void put_le(uint8_t *p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Overwrites the 44 bytes at the start of the file and leaves the position at the end, ready for
// the next samples. It is called with 0 for a new file and again with the grown size after each
// period written.
void write_wav_header(FILE *f, uint32_t rate, uint32_t channels, uint32_t data_bytes) {
    uint8_t h[44];
    memcpy(h, "RIFF", 4);
    // This size leaves out the first 8 bytes of the file: the other 36 header bytes plus the data,
    // so 2048 bytes of samples give 2084.
    put_le(h + 4, 36 + data_bytes, 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    put_le(h + 16, 16, 4);
    put_le(h + 20, 1, 2);  // PCM
    put_le(h + 22, channels, 2);
    put_le(h + 24, rate, 4);
    // Bytes per second, at 2 bytes a sample: 44100 Hz in stereo gives 176400.
    put_le(h + 28, rate * channels * 2, 4);
    put_le(h + 32, channels * 2, 2);
    put_le(h + 34, 16, 2);
    memcpy(h + 36, "data", 4);
    put_le(h + 40, data_bytes, 4);
    fseek(f, 0, SEEK_SET);
    fwrite(h, 1, sizeof h, f);
    fseek(f, 0, SEEK_END);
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
    // One call changes one device, so a mask of several bits is refused, as is a null address. The
    // address is not used further.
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
                if (p.count >= kMaxDevices) return (status_t)NO_MEMORY;
                p.devices[p.count++] = device;
            } else {
                // Closes the gap in place: the devices that stay move down and keep their order.
                int out = 0;
                for (int i = 0; i < p.count; i++)
                    if (p.devices[i] != device) p.devices[out++] = p.devices[i];
                p.count = out;
            }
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

// --- AudioTrack ---

status_t AudioTrack::getMinFrameCount(uint32_t *frameCount, audio_stream_type_t streamType,
                                      uint32_t sampleRate) {
    (void)streamType;
    (void)sampleRate;
    if (!frameCount) return BAD_VALUE;
    MediaConfig c = read_config();
    // A scenario with "min_frame_count 0" makes this call fail, and with it a set() that leaves
    // the frame count to the track.
    if (c.min_frame_count <= 0) return NO_INIT;
    *frameCount = (uint32_t)c.min_frame_count;
    return OK;
}

AudioTrack::AudioTrack() = default;

AudioTrack::~AudioTrack() {
    bool was_active;
    {
        std::lock_guard<std::mutex> guard(lock_);
        was_active = active_;
        // Set under the lock so the thread cannot miss it between testing its condition and going
        // to sleep. The join below then has to finish before the members the thread uses are
        // destroyed.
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
    // The thread is started as the last step of a successful set(), so a track whose set() was
    // refused can be set again.
    if (thread_.joinable()) return INVALID_OPERATION;  // set once per track
    if (format != AUDIO_FORMAT_PCM_16_BIT || sampleRate == 0 || sampleRate > 192000 ||
        (channelMask != AUDIO_CHANNEL_OUT_MONO && channelMask != AUDIO_CHANNEL_OUT_STEREO) ||
        sharedBuffer != nullptr)
        return BAD_VALUE;
    // The transfer type has to agree with the callback: callback transfer needs one, obtain and
    // sync transfer must not have one. Shared buffers are not supported.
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
    // A notification size counts only when it is smaller than the buffer. With 1024 frames, 256
    // gives periods of 256, while 0 or 1024 gives 512. The lower bound of 1 keeps a one-frame
    // buffer from having an empty period.
    period_frames_ = notificationFrames > 0 && (uint32_t)notificationFrames < frameCount
                         ? (uint32_t)notificationFrames
                         : std::max<uint32_t>(1, frameCount / 2);
    cbf_ = cbf;
    user_ = user;
    route_ = pick_output(read_policy(), stream_);
    // Only a track without a callback has a ring buffer; obtainBuffer and releaseBuffer refuse a
    // callback track before they reach it.
    if (!cbf_) ring_.assign((size_t)frame_count_ * frameSize(), 0);
    status_ = OK;
    // Has to stay after the assignments above: the thread reads the format, period and route
    // without the lock, relying on them being complete and unchanged from here on.
    thread_ = std::thread(&AudioTrack::threadLoop, this);
    return OK;
}

// Starting an active track changes nothing. Otherwise the thread is told to begin a new WAV file,
// so the file holds what was played since the latest start. Data still in the ring buffer from
// before is kept and played.
status_t AudioTrack::start() {
    if (status_ != OK) return INVALID_OPERATION;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (active_) return OK;
        active_ = true;
        restart_file_ = true;
    }
    cv_.notify_all();
    log_routing("track start %s stream=%d rate=%u channels=%u frames=%u", route_, stream_,
                sample_rate_, channels_, frame_count_);
    return OK;
}

// Does not wait for the thread, so a callback may still be running on return; stopped() tells when
// it is over. Only a call that ends playing is logged, which keeps start and stop lines in pairs.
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
    // A track inside its callback does not count as stopped yet, since the callback may still be
    // using its user data.
    return !active_ && !in_callback_;
}

void AudioTrack::flush() {
    std::lock_guard<std::mutex> guard(lock_);
    if (active_) return;  // only a stopped track drops its data
    read_ = 0;
    filled_ = 0;
    cv_.notify_all();
}

// Lends the caller a stretch of the ring buffer to fill, to be handed back with releaseBuffer. A
// waitCount of 0 does not wait, a negative one waits without limit, and a positive one counts
// steps of 10 ms. frameCount holds the wish on entry and what was granted on return.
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
        if (waitCount < 0) {
            cv_.wait(lk, has_room);
        } else if (!cv_.wait_for(lk, std::chrono::milliseconds(10 * waitCount), has_room)) {
            return TIMED_OUT;
        }
        if (exit_) return DEAD_OBJECT;
    }
    // The playing thread moves read_ forward and filled_ down by the same amount, so this position
    // stays put while the caller fills the buffer without the lock.
    size_t write_pos = (read_ + filled_) % ring_.size();
    // Limited by the free space and by the end of the ring, so a caller may get less than there is
    // room for. With 4096 bytes, read_ at 1024 and filled_ at 2048, writing starts at 3072 and
    // 1024 bytes are granted, though 2048 are free.
    size_t contiguous = std::min(ring_.size() - filled_, ring_.size() - write_pos);
    size_t frames = std::min(audioBuffer->frameCount, contiguous / frameSize());
    audioBuffer->frameCount = frames;
    audioBuffer->size = frames * frameSize();
    audioBuffer->raw = &ring_[write_pos];
    obtained_ = true;
    return OK;
}

// Makes the obtained data playable. The caller may lower the size to hand over less than it was
// granted, and a release without a matching obtain is ignored.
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
        // The data may wrap round the end of the ring, so it is copied in two parts; the second is
        // empty when it does not wrap.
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
    // The callback is asked for the rest until the period is full. It ends the loop early by
    // setting the size to 0, and a stop or the track's end does so between calls.
    while (filled < bytes && active_ && !exit_) {
        Buffer b;
        b.frameCount = (bytes - filled) / frameSize();
        b.size = bytes - filled;
        b.raw = dest + filled;
        // The callback may call stop() or start() on this track, and both take the same lock.
        lock.unlock();
        cbf_(EVENT_MORE_DATA, user_, &b);
        lock.lock();
        // The callback reports what it wrote through the size; a value above what was asked for is
        // cut down to the room in the period.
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
    // 512 frames at 44100 Hz last about 11.6 ms. The product is taken in 64 bits, since 512 times
    // a thousand million does not fit in 32.
    const auto period =
        std::chrono::nanoseconds((int64_t)period_frames_ * 1000000000 / sample_rate_);
    std::vector<uint8_t> buf(period_bytes);
    std::string wav_path = handset_path(std::string(kAudioDir) + "/" + route_ + ".wav");
    bool has_route = strcmp(route_, "none") != 0;
    FILE *wav = nullptr;
    uint32_t data_bytes = 0;
    auto next = std::chrono::steady_clock::now();

    std::unique_lock<std::mutex> lk(lock_);
    while (!exit_) {
        if (!active_) {
            cv_.wait(lk, [&] { return active_ || exit_; });
            // Time spent stopped must not count as lag, so the schedule starts again from now.
            next = std::chrono::steady_clock::now();
            continue;
        }
        if (restart_file_) {
            restart_file_ = false;
            // File work is done without the lock so that callers are not held up by it. The flags
            // may change meanwhile, hence the return to the top of the loop afterwards.
            lk.unlock();
            if (wav) fclose(wav);
            wav = nullptr;
            if (has_route) {
                ensure_audio_dir();
                wav = fopen(wav_path.c_str(), "w+b");
                if (wav) write_wav_header(wav, sample_rate_, channels_, 0);
            }
            data_bytes = 0;
            next = std::chrono::steady_clock::now();
            lk.lock();
            continue;
        }
        next += period;
        // Sleeps to the end of the period, counted from the previous deadline so small delays do
        // not add up. A stop, exit or restart cuts the wait short, and then no data is taken for
        // that period.
        if (cv_.wait_until(lk, next, [&] { return !active_ || exit_ || restart_file_; })) continue;
        size_t n = fillPeriod(buf.data(), period_bytes, lk);
        // A thread that fell far behind (a stalled machine) resumes in real time, not in a burst.
        if (std::chrono::steady_clock::now() - next > 4 * period)
            next = std::chrono::steady_clock::now();
        // Only data that was supplied reaches the file: an empty period adds nothing, and a short
        // one adds its n bytes without the zeros behind them.
        if (n == 0 || !wav) continue;
        lk.unlock();
        if (fwrite(buf.data(), 1, n, wav) == n) {
            data_bytes += (uint32_t)n;
            // Updated after every period and flushed, so another process finds a complete WAV file
            // while the track is still playing.
            write_wav_header(wav, sample_rate_, channels_, data_bytes);
            fflush(wav);
        }
        lk.lock();
    }
    lk.unlock();
    if (wav) fclose(wav);
}

// --- AudioRecord ---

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
    // A recorder that was set successfully stays as it is; after a refusal set() may be tried
    // again.
    if (status_ == OK) return INVALID_OPERATION;
    if (cbf) return BAD_VALUE;  // capture by read() only
    if (format != AUDIO_FORMAT_PCM_16_BIT || sampleRate == 0 || sampleRate > 48000 ||
        (channelMask != AUDIO_CHANNEL_IN_MONO && channelMask != AUDIO_CHANNEL_IN_STEREO) ||
        inputSource < AUDIO_SOURCE_DEFAULT || inputSource > AUDIO_SOURCE_VOICE_COMMUNICATION)
        return BAD_VALUE;
    if (!checkCallingPermission(kRecordAudio)) return PERMISSION_DENIED;
    MediaConfig c = read_config();
    int mic = pick_mic(read_policy(), inputSource);
    if (!c.mics[mic].present) {
        android_log_print(ANDROID_LOG_ERROR, kTag, "no %s microphone", kMicNames[mic]);
        return NO_INIT;
    }
    sample_rate_ = sampleRate;
    channels_ = channelMask == AUDIO_CHANNEL_IN_STEREO ? 2 : 1;
    // Without a size from the caller the buffer holds a tenth of a second, 800 frames at 8000 Hz.
    // No memory is set aside: the number only says how far read() may lag before old samples are
    // lost.
    frame_count_ = frameCount > 0 ? (uint32_t)frameCount : sampleRate / 10;
    mic_ = kMicNames[mic];
    tone_hz_ = c.mics[mic].hz;
    level_ = c.mics[mic].level;
    status_ = OK;
    return OK;
}

status_t AudioRecord::start(AudioSystem::sync_event_t, int) {
    if (status_ != OK) return INVALID_OPERATION;
    if (active_) return OK;
    active_ = true;
    // The origin of the recording: read() derives the number of captured frames from the time
    // since this moment, so half a second at 8000 Hz means 4000. The consumed count has to be
    // reset along with it.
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
    // Whole frames only: 7 bytes in stereo make one frame of 4 bytes, and 4 is returned. Less than
    // one frame returns 0 at once.
    const uint64_t frames = size / frame_bytes;
    if (frames == 0) return 0;
    for (;;) {
        uint64_t captured = (uint64_t)(now_ns() - start_ns_) * sample_rate_ / 1000000000ull;
        // Overrun: what the recorder's buffer could not hold is gone.
        if (captured > consumed_ + frame_count_) consumed_ = captured - frame_count_;
        if (captured >= consumed_ + frames) break;
        uint64_t missing = consumed_ + frames - captured;
        std::this_thread::sleep_for(
            std::chrono::nanoseconds(missing * 1000000000ull / sample_rate_ + 1000));
    }
    int16_t *out = static_cast<int16_t *>(buffer);
    const double step = 2.0 * M_PI * tone_hz_ / sample_rate_;
    for (uint64_t i = 0; i < frames; i++) {
        // The phase follows the absolute sample index (whole seconds dropped: a tone of whole
        // hertz repeats every second), so the tone runs on across reads.
        uint64_t n = (consumed_ + i) % sample_rate_;
        int16_t v = tone_hz_ > 0 ? (int16_t)lrint(level_ * sin(step * (double)n)) : 0;
        // The tone is the same in every channel, with the samples of one frame side by side.
        for (uint32_t ch = 0; ch < channels_; ch++) out[i * channels_ + ch] = v;
    }
    consumed_ += frames;
    return (ssize_t)(frames * frame_bytes);
}

}  // namespace android
