// The station's audio, keypad, light, vibrator, flash and headset commands: see
// audio_light_commands.h. The payload layouts are the agent's.
#include "station/audio_light_commands.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// What a request asks for, kept in StationRequest::op so that decode_audio can word the answer;
// the audio payloads don't carry these values.
enum { AUDIO_PLAY, AUDIO_STOP, AUDIO_RECORD };
// Unlike the audio values these go out as the payload byte, so the numbers are part of the
// protocol, and build_keypad derives them from the order of its words.
enum { KPD_OPEN = 1, KPD_READ = 2, KPD_CLOSE = 3 };

// Light, vibrator, flash and headset share kLkbv; the first payload byte tells them apart.
constexpr uint8_t kAudioOut = 0x0B, kAudioIn = 0x0A, kKeypad = 0x01, kLkbv = 0x0C;
// Used only to describe a recording; no request carries it, so changing it alters the reported
// pitch and not the capture.
constexpr int kRecordRate = 16000;
// One block is four such pieces: 1600 bytes, or 800 16-bit samples, which last 0.05 s at
// kRecordRate.
constexpr int kPieceBytes = 400;

// The position of a word here and in kMics is the byte sent to the agent, so the order must not
// change.
const char *const kRoutes[] = {"speaker", "receiver", "headphone"};
const char *const kMics[] = {"builtin", "headset", "back"};

// The result is always -1, so a builder can report its forms and fail in one return statement. A
// null `error` is allowed.
int usage(std::string *error, const char *forms) {
    if (error) *error = std::string("usage: station ") + forms;
    return -1;
}

// The index of `word` in `names`, or -1.
template <size_t N>
int index_of(const char *const (&names)[N], const std::string &word) {
    for (size_t i = 0; i < N; i++)
        if (word == names[i]) return (int)i;
    return -1;
}

// Also used for answers of the wrong size, so the number shown can be zero or positive.
StationOutcome failed(const StationResponse &rsp, std::string *text) {
    *text = "failed (agent result " + std::to_string(rsp.length) + ")";
    return STATION_FAILED;
}

// Appends the file to `out`, which already holds the three header bytes of the play request; these
// are the 3 taken off the limit. On failure `out` is left as it was.
bool read_pcm(const std::string &file, std::vector<uint8_t> *out, std::string *error) {
    FILE *f = fopen(file.c_str(), "rb");
    if (!f) {
        if (error) *error = file + ": " + strerror(errno);
        return false;
    }
    uint8_t buf[STATION_MAX_PAYLOAD];
    size_t limit = STATION_MAX_PAYLOAD - 3;
    // Asking for one byte more than fits tells a file of exactly `limit` bytes from a longer one,
    // without needing its size.
    size_t n = fread(buf, 1, limit + 1, f);
    fclose(f);
    if (n > limit) {
        if (error)
            *error = file + " holds more than the " + std::to_string(limit) +
                     " bytes of PCM one frame can carry";
        return false;
    }
    out->insert(out->end(), buf, buf + n);
    return true;
}

// A recording: open, check, the four pieces of one block, close. The answer is the whole
// block, or the first failure.
int run_record(StationConn *conn, const StationRequest &req, int reply_ms, StationResponse *rsp,
               std::string *error) {
    // build_audio leaves only the microphone index in the payload; the frames that are really sent
    // are put together here.
    uint8_t mic = req.payload[0];
    StationResponse step;
    if (station_transact(conn, kAudioIn, {mic, 0x01, 0x00}, reply_ms, &step, error) != 0 ||
        station_transact(conn, kAudioIn, {mic, 0x02, 0x00}, reply_ms, &step, error) != 0)
        return -1;
    // The result of the check step seeds block.length: a negative one skips the loop below and
    // becomes the answer.
    StationResponse block;
    block.length = step.length;
    for (uint8_t index = 0; index < 4 && block.length >= 0; index++) {
        if (station_transact(conn, kAudioIn, {mic, 0x03, index}, reply_ms, &step, error) != 0)
            return -1;
        if (step.length != kPieceBytes) {
            // Keeps the agent's own negative result. A piece of another size, say 200 bytes, has
            // no error code of its own and becomes -1.
            block.length = step.length < 0 ? step.length : -1;
            break;
        }
        block.bytes.insert(block.bytes.end(), step.bytes.begin(), step.bytes.end());
        block.length = (int32_t)block.bytes.size();
    }
    // A failure in the third piece would otherwise return the first two along with an error.
    if (block.length < 0) block.bytes.clear();
    // The close is sent after a refused check or a bad piece too. Its own result is not looked at,
    // so it can't replace the outcome held in `block`.
    if (station_transact(conn, kAudioIn, {mic, 0x04, 0x00}, reply_ms, &step, error) != 0) return -1;
    *rsp = block;
    return 0;
}

// The tone of the samples from their zero crossings, and their peak.
std::string describe_samples(const std::vector<uint8_t> &bytes) {
    // Two bytes make a sample; an odd last byte is ignored.
    size_t n = bytes.size() / 2;
    int crossings = 0, peak = 0;
    int16_t prev = 0;
    for (size_t i = 0; i < n; i++) {
        int16_t s = (int16_t)(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        // Zero counts as positive, so a run of silence adds no crossings.
        if (i > 0 && (prev < 0) != (s < 0)) crossings++;
        // Widened to int first, because the magnitude of -32768 does not fit in int16_t.
        peak = std::max(peak, std::abs((int)s));
        prev = s;
    }
    // A tone crosses zero twice per cycle: 100 crossings in 800 samples are 50 cycles in 0.05 s,
    // so about 1000 Hz. An empty recording gives 0 seconds, and the division below is skipped.
    double seconds = (double)n / kRecordRate;
    char text[128];
    snprintf(text, sizeof text, "%zu samples at %d Hz: about %.0f Hz, peak %d", n, kRecordRate,
             seconds > 0 ? crossings / 2.0 / seconds : 0.0, peak);
    return text;
}

// Builds the two-byte request shared by light, vibrator and flash: what to drive, then its value.
// The range check keeps the cast to one byte lossless.
int build_lkbv(uint8_t what, const std::vector<std::string> &args, const char *forms,
               StationRequest *req, std::string *error) {
    long v;
    if (args.size() != 1 || !station_parse_number(args[0], 0, 255, &v)) return usage(error, forms);
    req->sub_cmd = kLkbv;
    req->payload = {what, (uint8_t)v};
    return 0;
}

}  // namespace

int build_audio(const std::vector<std::string> &args, StationRequest *req, std::string *error) {
    if (args.empty()) return usage(error, STATION_AUDIO_USAGE);
    if (args[0] == "stop" && args.size() == 1) {
        req->op = AUDIO_STOP;
        req->sub_cmd = kAudioOut;
        // In all the output requests the second byte selects the action: 0x01 tone, 0x02 PCM, 0x03
        // stop.
        req->payload = {0x00, 0x03, 0x00};
        return 0;
    }
    if (args[0] == "record" && (args.size() == 2 || (args.size() == 4 && args[2] == "--out"))) {
        int mic = index_of(kMics, args[1]);
        if (mic < 0) return usage(error, "audio record builtin|headset|back [--out FILE]");
        req->op = AUDIO_RECORD;
        req->sub_cmd = kAudioIn;
        req->payload = {(uint8_t)mic};
        if (args.size() == 4) req->out_file = args[3];
        // A recording takes several exchanges, so run_record replaces the single request and
        // answer.
        req->run = run_record;
        return 0;
    }
    if (args[0] != "play" || args.size() < 4) return usage(error, STATION_AUDIO_USAGE);
    int route = index_of(kRoutes, args[1]);
    if (route < 0) return usage(error, "audio play speaker|receiver|headphone ...");
    req->op = AUDIO_PLAY;
    req->sub_cmd = kAudioOut;
    if (args[2] == "tone" && args.size() == 4) {
        const char *const chl[] = {"mono", "left", "right"};
        int c = index_of(chl, args[3]);
        if (c < 0) return usage(error, "audio play ROUTE tone mono|left|right");
        req->payload = {(uint8_t)route, 0x01, (uint8_t)c};
        return 0;
    }
    if (args[2] == "pcm" && args.size() == 5 && (args[3] == "mono" || args[3] == "stereo")) {
        // The header has to be in place before read_pcm, which appends the samples behind it.
        req->payload = {(uint8_t)route, 0x02, (uint8_t)(args[3] == "stereo" ? 1 : 0)};
        return read_pcm(args[4], &req->payload, error) ? 0 : -1;
    }
    return usage(error, STATION_AUDIO_USAGE);
}

StationOutcome decode_audio(const StationRequest &req, const StationResponse &rsp,
                            std::string *text) {
    if (rsp.length < 0) return failed(rsp, text);
    if (req.op == AUDIO_STOP) {
        *text = "stopped";
        return STATION_OK;
    }
    if (req.op == AUDIO_PLAY) {
        *text = std::string("playing on the ") + kRoutes[req.payload[0] < 3 ? req.payload[0] : 2] +
                " until `station audio stop`";
        return STATION_OK;
    }
    // The index needs no check here, since build_audio stores only positions found in kMics.
    std::string what = std::string("recorded ") + std::to_string(rsp.bytes.size()) +
                       " bytes from the " + kMics[req.payload[0]] + " microphone, " +
                       describe_samples(rsp.bytes);
    return station_print_or_save(req, rsp, what, ", saved in ", text);
}

int build_keypad(const std::vector<std::string> &args, StationRequest *req, std::string *error) {
    const char *const ops[] = {"open", "read", "close"};
    int op = args.size() == 1 ? index_of(ops, args[0]) : -1;
    if (op < 0) return usage(error, "keypad open|read|close");
    // The words are listed in the order of KPD_OPEN, KPD_READ and KPD_CLOSE, which start at 1:
    // "read" is at index 1 and becomes 2.
    req->op = op + 1;
    req->sub_cmd = kKeypad;
    req->payload = {(uint8_t)req->op};
    return 0;
}

StationOutcome decode_keypad(const StationRequest &req, const StationResponse &rsp,
                             std::string *text) {
    if (rsp.length < 0) return failed(rsp, text);
    if (req.op != KPD_READ) {
        *text = "ok";
        return STATION_OK;
    }
    if (rsp.bytes.size() != 6) return failed(rsp, text);
    // Key and gpio come high byte first, unlike the PCM samples: 0x01 0x02 is key 258.
    unsigned key = (unsigned)(rsp.bytes[2] << 8 | rsp.bytes[3]);
    unsigned gio = (unsigned)(rsp.bytes[4] << 8 | rsp.bytes[5]);
    // Tested before the line is built, as row, column and gpio are not reported without a key.
    if (key == 0xFFFF) {
        *text = "no key";
        return STATION_OK;
    }
    char line[96];
    snprintf(line, sizeof line, "key %u: row %u, col %u, gpio %u (0x%04x)", key, rsp.bytes[1],
             rsp.bytes[0], gio, gio);
    *text = line;
    return STATION_OK;
}

int build_light(const std::vector<std::string> &args, StationRequest *req, std::string *error) {
    const char *forms = "light lcd|buttons LEVEL";
    if (args.empty() || (args[0] != "lcd" && args[0] != "buttons")) return usage(error, forms);
    // Passes on what follows the first word, so a missing or surplus LEVEL is caught by the
    // argument count check in build_lkbv.
    return build_lkbv(args[0] == "lcd" ? 0x00 : 0x02, {args.begin() + 1, args.end()}, forms, req,
                      error);
}

int build_vibrator(const std::vector<std::string> &args, StationRequest *req, std::string *error) {
    return build_lkbv(0x03, args, "vibrator SECONDS", req, error);
}

int build_flash(const std::vector<std::string> &args, StationRequest *req, std::string *error) {
    return build_lkbv(0x04, args, "flash VALUE", req, error);
}

// A query without a value, hence a one-byte payload instead of the two bytes build_lkbv makes.
int build_headset(const std::vector<std::string> &args, StationRequest *req, std::string *error) {
    if (!args.empty()) return usage(error, "headset");
    req->sub_cmd = kLkbv;
    req->payload = {0x06};
    return 0;
}

// Serves all the kLkbv requests; only the headset query (0x06) has data to decode, and for the
// others a result that isn't negative is enough.
StationOutcome decode_lkbv(const StationRequest &req, const StationResponse &rsp,
                           std::string *text) {
    if (rsp.length < 0) return failed(rsp, text);
    if (req.payload[0] != 0x06) {
        *text = "ok";
        return STATION_OK;
    }
    if (rsp.bytes.size() != 1) return failed(rsp, text);
    const char *const states[] = {"no headset", "headset with microphone",
                                  "headset without microphone"};
    unsigned state = rsp.bytes[0];
    // States 0 to 2 index the table and 255 has its own meaning; any other value is shown as a
    // number rather than treated as a failure.
    if (state < 3)
        *text = states[state];
    else if (state == 255)
        *text = "no headset switch on the handset";
    else
        *text = "headset state " + std::to_string(state);
    return STATION_OK;
}
