// The files of the simulated sound cards, shared by the area that builds them
// (sound_cards.cpp) and the mixer and player stand-ins (sim/tools/tinymix, sim/tools/tinyplay).
// Every path is a handset path.
//
//   /proc/asound/cardN/id          the card's name
//   /proc/asound/NAME              link to "cardN", as the kernel makes it
//   /sim/audio/cardN/mixer         one line per mixer control: "ID VALUE..." (IDs from 0)
//   /sim/audio/mixer.log           "card C control ID value VALUE..." per change tinymix made
//   /sim/audio/playback.log        "card=C device=D file=PATH ms=MS" per sample tinyplay played
#pragma once

#include <cstdio>
#include <string>

#define SOUND_MIXER_LOG "/sim/audio/mixer.log"
#define SOUND_PLAYBACK_LOG "/sim/audio/playback.log"
#define SOUND_SAMPLE_FILE "/system/media/engtest_sample.wav"

inline std::string sound_card_dir(int card) {
    char path[64];
    snprintf(path, sizeof path, "/proc/asound/card%d", card);
    return path;
}

inline std::string sound_mixer_file(int card) {
    char path[64];
    snprintf(path, sizeof path, "/sim/audio/card%d/mixer", card);
    return path;
}
