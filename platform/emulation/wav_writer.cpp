// A track's output in a host build: the WAV file "sim/audio/<route>.wav" of the root, written
// at the track's sample rate as it plays, so the simulator and the tests hear what was played on
// which route (see backend.h). The header is brought up to date after every period, so the
// file is whole at every moment a reader may look.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/backend.h"
#include "platform/paths.h"

struct AudioOutput {
    FILE *wav;
    uint32_t rate;
    uint32_t channels;
    uint32_t data_bytes;
};

namespace {

void put_le(uint8_t *p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) p[i] = (uint8_t)(v >> (8 * i));
}

void write_wav_header(FILE *f, uint32_t rate, uint32_t channels, uint32_t data_bytes) {
    uint8_t h[44];
    memcpy(h, "RIFF", 4);
    put_le(h + 4, 36 + data_bytes, 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    put_le(h + 16, 16, 4);
    put_le(h + 20, 1, 2);  // PCM
    put_le(h + 22, channels, 2);
    put_le(h + 24, rate, 4);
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

AudioOutput *audio_output_open(const char *route, uint32_t rate, uint32_t channels) {
    handset_mkdir("/sim", 0755);
    handset_mkdir("/sim/audio", 0755);
    std::string path = handset_path(std::string("/sim/audio/") + route + ".wav");
    FILE *wav = fopen(path.c_str(), "w+b");
    if (!wav) return nullptr;
    write_wav_header(wav, rate, channels, 0);
    return new AudioOutput{wav, rate, channels, 0};
}

void audio_output_write(AudioOutput *out, const void *data, size_t bytes) {
    if (fwrite(data, 1, bytes, out->wav) != bytes) return;
    out->data_bytes += (uint32_t)bytes;
    write_wav_header(out->wav, out->rate, out->channels, out->data_bytes);
    fflush(out->wav);
}

void audio_output_close(AudioOutput *out) {
    if (!out) return;
    fclose(out->wav);
    delete out;
}
