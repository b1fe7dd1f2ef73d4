// The sound cards as the kernel's sound directory shows them, their mixers for the `tinymix`
// stand-in, and the factory sample that the receiver test plays (see sound_cards.h for the
// files). The cards are numbered by their place in the list, as the kernel numbers them.
//
// Scenario section "sound" (every key optional):
//   "cards": ["quorvinphone", ...]  card names by number; "" leaves a number free
//                                   (default: one card, "quorvinphone", as card 0)
//   "controls": N                   mixer controls per card, all 0 at first (default 128)
//   "sample_ms": MS                 length of "/system/media/engtest_sample.wav", a 1 kHz tone
//                                   (default 500; 0: no sample file)
#include <cmath>
#include <cstdint>
#include <string>

#include "sim/areas/sound_cards.h"
#include "sim/core/sim_files.h"
#include "sim/sim_area.h"

namespace {

constexpr int kMaxCards = 32;
constexpr long kMaxControls = 4096;
constexpr long kMaxSampleMs = 60000;
constexpr uint32_t kSampleRate = 8000;
constexpr double kToneHz = 1000.0;
constexpr double kTonePeak = 8000.0;

// The WAV header of a mono 16-bit PCM file.
constexpr uint32_t kFormatChunkBytes = 16;
constexpr uint32_t kFormatPcm = 1;
constexpr uint32_t kChannels = 1;
constexpr uint32_t kBitsPerSample = 16;
constexpr uint32_t kBytesPerFrame = kChannels * kBitsPerSample / 8;
// What the RIFF size counts besides the samples: "WAVE", the format chunk and the data header.
constexpr uint32_t kRiffHeaderBytes = 4 + (8 + kFormatChunkBytes) + 8;

void put_le(std::string &out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; i++) out += (char)((value >> (8 * i)) & 0xff);
}

// A mono 16-bit PCM WAV file of `ms` milliseconds.
std::string tone_wav(long ms) {
    const uint32_t frames = (uint32_t)(kSampleRate * ms / 1000);
    const uint32_t data_bytes = frames * kBytesPerFrame;
    std::string wav = "RIFF";
    put_le(wav, kRiffHeaderBytes + data_bytes, 4);
    wav += "WAVEfmt ";
    put_le(wav, kFormatChunkBytes, 4);
    put_le(wav, kFormatPcm, 2);
    put_le(wav, kChannels, 2);
    put_le(wav, kSampleRate, 4);
    put_le(wav, kSampleRate * kBytesPerFrame, 4);
    put_le(wav, kBytesPerFrame, 2);
    put_le(wav, kBitsPerSample, 2);
    wav += "data";
    put_le(wav, data_bytes, 4);
    for (uint32_t i = 0; i < frames; i++) {
        double v = kTonePeak * sin(2.0 * M_PI * kToneHz * i / kSampleRate);
        put_le(wav, (uint32_t)(uint16_t)(int16_t)lround(v), 2);
    }
    return wav;
}

// A card's name is a link beside the cards' own "cardN" folders: it must be a plain name
// that cannot be taken for one of them.
int check_card_name(const std::string &name, std::string *error) {
    if (sim_check_name(name, "a sound card's name", error) != 0) return -1;
    if (name.compare(0, 4, "card") == 0)
        return sim_fail(error, "sound card \"%s\": a name must not begin with \"card\"",
                        name.c_str());
    return 0;
}

int build_card(const SimContext &ctx, int number, const std::string &name, long controls,
               std::string *error) {
    std::string dir = sound_card_dir(number);
    std::string mixer;
    for (long id = 0; id < controls; id++) mixer += std::to_string(id) + " 0\n";
    if (sim_write_file(ctx.host(dir + "/id"), name + "\n", error) != 0 ||
        sim_write_file(ctx.host(sound_mixer_file(number)), mixer, error) != 0)
        return -1;
    // Relative, as the kernel's own link: "quorvinphone -> card0".
    return sim_make_link("card" + std::to_string(number), ctx.host("/proc/asound/" + name), error);
}

int sound_build(const SimContext &ctx, std::string *error) {
    const nlohmann::json &s = sim_section(ctx, "sound");
    nlohmann::json cards = nlohmann::json::array({"quorvinphone"});
    auto it = s.find("cards");
    if (it != s.end() && it->is_array()) cards = *it;
    if (cards.size() > (size_t)kMaxCards)
        return sim_fail(error, "at most %d sound cards", kMaxCards);
    long controls = sim_json_int(s, "controls", 128);
    if (controls < 1 || controls > kMaxControls)
        return sim_fail(error, "sound controls: want 1 to %ld", kMaxControls);
    long sample_ms = sim_json_int(s, "sample_ms", 500);
    if (sample_ms < 0 || sample_ms > kMaxSampleMs)
        return sim_fail(error, "sound sample_ms: want 0 to %ld", kMaxSampleMs);

    std::string list;
    for (size_t i = 0; i < cards.size(); i++) {
        std::string name = cards[i].is_string() ? cards[i].get<std::string>() : "";
        if (name.empty()) continue;
        if (check_card_name(name, error) != 0) return -1;
        if (build_card(ctx, (int)i, name, controls, error) != 0) return -1;
        char line[160];
        snprintf(line, sizeof line, "%2zu [%-15s]: %s\n                      %s\n", i, name.c_str(),
                 name.c_str(), name.c_str());
        list += line;
    }
    if (sim_write_file(ctx.host("/proc/asound/cards"),
                       list.empty() ? "--- no soundcards ---\n" : list, error) != 0)
        return -1;
    if (sample_ms > 0)
        return sim_write_file(ctx.host(SOUND_SAMPLE_FILE), tone_wav(sample_ms), error);
    return sim_remove_tree(ctx.host(SOUND_SAMPLE_FILE)) == 0
               ? 0
               : sim_fail(error, "cannot remove %s", SOUND_SAMPLE_FILE);
}

// "NAME:N" points the card's link at card N (which must exist); "NAME:none" removes the link,
// as when the card's driver did not come up.
int set_sound_card(const SimContext &ctx, const std::string &value, std::string *error) {
    size_t colon = value.find(':');
    std::string name = value.substr(0, colon);
    std::string where = colon == std::string::npos ? "" : value.substr(colon + 1);
    if (colon == std::string::npos || where.empty())
        return sim_fail(error, "want NAME:N (the card's number) or NAME:none");
    if (check_card_name(name, error) != 0) return -1;
    std::string link = ctx.host("/proc/asound/" + name);
    if (where == "none")
        return sim_remove_tree(link) == 0 ? 0 : sim_fail(error, "cannot remove %s", link.c_str());
    long n;
    std::string id;
    if (!sim_parse_long(where, &n) || n < 0 || n >= kMaxCards ||
        sim_read_file(ctx.host(sound_card_dir((int)n) + "/id"), &id) != 0)
        return sim_fail(error, "no sound card %s", where.c_str());
    return sim_make_link("card" + std::to_string(n), link, error);
}

const SimSetting kSoundSettings[] = {
    {"sound_card", "NAME:N|NAME:none: the card NAME is card N, or is missing", set_sound_card},
    {nullptr, nullptr, nullptr},
};

const SimArea kSoundArea = {"sound_cards", sound_build, nullptr, nullptr, kSoundSettings};

}  // namespace

SIM_AREA(kSoundArea);
