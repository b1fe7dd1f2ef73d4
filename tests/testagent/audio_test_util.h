// Helpers of the audio tests: what the simulated media server wrote into the root.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/temp_root.h"

// The samples of a route's WAV file ("speaker", "receiver", "headphone", "headset"), after the
// 44-byte header; interleaved when the file is stereo.
inline std::vector<int16_t> wav_samples(const TempRoot &root, const std::string &route) {
    std::string wav = root.read("/sim/audio/" + route + ".wav");
    std::vector<int16_t> out;
    if (wav.size() < 44) return out;
    out.resize((wav.size() - 44) / 2);
    if (!out.empty()) memcpy(out.data(), wav.data() + 44, out.size() * 2);
    return out;
}

// Every `stride`-th sample from `first` (one channel of an interleaved stream).
inline std::vector<int16_t> channel(const std::vector<int16_t> &s, size_t first, size_t stride) {
    std::vector<int16_t> out;
    for (size_t i = first; i < s.size(); i += stride) out.push_back(s[i]);
    return out;
}

// The frequency of a tone from its zero crossings.
inline double tone_hz(const std::vector<int16_t> &s, double rate) {
    if (s.size() < 2) return 0;
    int crossings = 0;
    for (size_t i = 1; i < s.size(); i++)
        if ((s[i - 1] < 0) != (s[i] < 0)) crossings++;
    return crossings / 2.0 / (s.size() / rate);
}
