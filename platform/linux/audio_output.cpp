// A track's output on a handset (see backend.h): the platform's own media server has no sound
// device of its own, so a track plays in real time into nothing.
#include "platform/backend.h"

AudioOutput *audio_output_open(const char *, uint32_t, uint32_t) {
    return nullptr;
}

void audio_output_write(AudioOutput *, const void *, size_t) {}

void audio_output_close(AudioOutput *) {}
