// The audio hardware behind the simulated media server (platform/audio_*.cpp): the minimum frame
// count of an output and the signal each microphone picks up, in "/sim/audio/config". (The
// headset jack is the headset area's.)
//
// Scenario section "audio" (every key optional):
//   "min_frame_count": N   the smallest track the output takes (default 1024; 0: unavailable)
//   "microphones": {"builtin"|"headset"|"back": {"tone_hz": HZ, "level": PEAK} | "none"}
//                  a sine tone of HZ (0: silence) at PEAK (default 8000), or no such
//                  microphone; defaults 1000 Hz, 500 Hz and 2000 Hz
#include <string>

#include "sim/core/sim_files.h"
#include "sim/sim_area.h"

namespace {

const char kConfig[] = "/sim/audio/config";
const char *const kMics[] = {"builtin", "headset", "back"};
const long kDefaultHz[] = {1000, 500, 2000};

std::string mic_line(const char *name, const nlohmann::json &mic, long default_hz) {
    std::string line = std::string("mic ") + name + " ";
    if (mic.is_string() && mic.get<std::string>() == "none") return line + "none\n";
    return line + std::to_string(sim_json_int(mic, "tone_hz", default_hz)) + " " +
           std::to_string(sim_json_int(mic, "level", 8000)) + "\n";
}

int audio_build(const SimContext &ctx, std::string *error) {
    const nlohmann::json &s = sim_section(ctx, "audio");
    std::string config =
        "min_frame_count " + std::to_string(sim_json_int(s, "min_frame_count", 1024)) + "\n";
    static const nlohmann::json none = nlohmann::json::object();
    auto mics = s.find("microphones");
    for (int i = 0; i < 3; i++) {
        const nlohmann::json *mic = &none;
        if (mics != s.end() && mics->is_object()) {
            auto m = mics->find(kMics[i]);
            if (m != mics->end()) mic = &*m;
        }
        config += mic_line(kMics[i], *mic, kDefaultHz[i]);
    }
    return sim_write_file(ctx.host(kConfig), config, error);
}

// Replaces the config line that starts with `key` (or adds it).
int replace_config_line(const SimContext &ctx, const std::string &key, const std::string &line,
                        std::string *error) {
    std::string text, out;
    sim_read_file(ctx.host(kConfig), &text);
    bool replaced = false;
    for (const std::string &cur : sim_lines(text)) {
        if (cur.compare(0, key.size() + 1, key + " ") == 0) {
            if (!replaced) out += line;
            replaced = true;
        } else if (!cur.empty()) {
            out += cur + "\n";
        }
    }
    if (!replaced) out += line;
    return sim_write_file(ctx.host(kConfig), out, error);
}

int set_mic(const SimContext &ctx, const char *name, const std::string &value, std::string *error) {
    std::string key = std::string("mic ") + name;
    if (value == "none") return replace_config_line(ctx, key, key + " none\n", error);
    long hz, level = 8000;
    size_t comma = value.find(',');
    if (!sim_parse_long(value.substr(0, comma), &hz) || hz < 0 || hz > 24000 ||
        (comma != std::string::npos &&
         (!sim_parse_long(value.substr(comma + 1), &level) || level < 0 || level > 32767)))
        return sim_fail(error, "want HZ[,LEVEL] (HZ 0 to 24000, LEVEL 0 to 32767) or none");
    return replace_config_line(
        ctx, key, key + " " + std::to_string(hz) + " " + std::to_string(level) + "\n", error);
}

int set_builtin(const SimContext &c, const std::string &v, std::string *e) {
    return set_mic(c, "builtin", v, e);
}
int set_headset_mic(const SimContext &c, const std::string &v, std::string *e) {
    return set_mic(c, "headset", v, e);
}
int set_back(const SimContext &c, const std::string &v, std::string *e) {
    return set_mic(c, "back", v, e);
}

int set_min_frames(const SimContext &ctx, const std::string &value, std::string *error) {
    long v;
    if (!sim_parse_long(value, &v) || v < 0 || v > 1000000)
        return sim_fail(error, "want a frame count from 0 (unavailable) to 1000000");
    return replace_config_line(ctx, "min_frame_count",
                               "min_frame_count " + std::to_string(v) + "\n", error);
}

const SimSetting kAudioSettings[] = {
    {"mic_builtin", "HZ[,LEVEL]|none: tone the built-in microphone hears (0: silence), or none",
     set_builtin},
    {"mic_headset", "HZ[,LEVEL]|none: tone the headset microphone hears, or none", set_headset_mic},
    {"mic_back", "HZ[,LEVEL]|none: tone the back microphone hears, or none", set_back},
    {"audio_min_frames", "N: smallest output track in frames (0: the output is unavailable)",
     set_min_frames},
    {nullptr, nullptr, nullptr},
};

const SimArea kAudioArea = {"audio", audio_build, nullptr, nullptr, kAudioSettings};

}  // namespace

SIM_AREA(kAudioArea);
