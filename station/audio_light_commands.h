// The station's audio, keypad, light, vibrator, flash and headset commands (the agent's
// sub-commands 0x0B, 0x0A, 0x01 and 0x0C), for the command table of station_commands.cpp.
#pragma once

#include <string>
#include <vector>

#include "station/station_commands.h"

// Declares the functions that turn a command's words into a StationRequest and the agent's
// StationResponse into text with an outcome. The builder comes first, and the decoder later gets
// that same request beside the response. A builder that returns non-zero leaves its message in
// *error, and main then exits with the usage status before it links to the agent. Audio and keypad
// have decoders of their own, while light, vibrator and flash share one.
int build_audio(const std::vector<std::string> &args, StationRequest *req, std::string *error);
StationOutcome decode_audio(const StationRequest &req, const StationResponse &rsp,
                            std::string *text);
int build_keypad(const std::vector<std::string> &args, StationRequest *req, std::string *error);
StationOutcome decode_keypad(const StationRequest &req, const StationResponse &rsp,
                             std::string *text);
int build_light(const std::vector<std::string> &args, StationRequest *req, std::string *error);
int build_vibrator(const std::vector<std::string> &args, StationRequest *req, std::string *error);
int build_flash(const std::vector<std::string> &args, StationRequest *req, std::string *error);
int build_headset(const std::vector<std::string> &args, StationRequest *req, std::string *error);
// The light, vibrator and flash answers: "ok" or the failure.
StationOutcome decode_lkbv(const StationRequest &req, const StationResponse &rsp,
                           std::string *text);

// The pieces join into one string at compile time, so the space that ends each of the first two is
// needed to keep the forms apart.
#define STATION_AUDIO_USAGE                                                            \
    "audio play ROUTE tone mono|left|right | audio play ROUTE pcm mono|stereo FILE | " \
    "audio stop | audio record MIC [--out FILE]"
// The size follows from the format: 16000 samples a second for 0.05 s are 800 samples, and at 2
// bytes each 1600 bytes.
#define STATION_AUDIO_HELP                                                                  \
    "play: the built-in 1 kHz tone (mono, or on the left or right channel of a stereo\n"    \
    "stream) or the 16-bit little-endian PCM of FILE at 44100 Hz on ROUTE (speaker,\n"      \
    "receiver or headphone); it plays until the next play or stop (sub-command 0x0B).\n"    \
    "record: records 50 ms (1600 bytes, 16000 Hz mono) from MIC (builtin, headset or\n"     \
    "back) and prints the samples' tone and peak with the bytes in hexadecimal, or saves\n" \
    "the bytes to FILE (sub-command 0x0A: open, four reads, close).\n"                      \
    "Example: station --root ROOT audio play speaker tone left"
