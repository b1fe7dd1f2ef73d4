// Audio playback, recording and the headset jack state.
//
// One output stream (the player) and one microphone capture stream (the recorder), both on the
// platform's media client (platform/media.h), and the headset switch file. The player plays
// either synchronously (the data copied straight into the track) or in a loop fed by a callback
// on the track's own thread; the handlers use the loop. Every open first makes sure that a
// permission service answers the media server (permInstallService).
//
// Called from the agent's command thread only; the loop fill callback runs on the track's
// thread and sees the loop buffer only while the track runs, which the command thread never
// changes before the track has stopped.
#pragma once

#include <cstdint>

// Output routes of audPlayerOpen.
enum AudOutRoute {
    AUD_OUT_SPEAKER = 0,
    AUD_OUT_RECEIVER = 1,
    AUD_OUT_HEADPHONE = 2,  // and every other value
};

// Input devices of audRcrderOpen.
enum AudInDev {
    AUD_INDEV_BUILTIN_MIC = 0,
    AUD_INDEV_HEADSET_MIC = 1,
    AUD_INDEV_BACK_MIC = 2,
};

// 0 when the player is open (also when it was open already: nothing changes then), -1 when the
// minimum frame count cannot be had, -2 when the track cannot be created, -3 when the track
// rejects its parameters. chl 0 is mono, other values stereo; sync 0 plays in a loop.
int audPlayerOpen(int out, uint32_t sampleRate, int chl, int sync);
// 16-bit little-endian PCM (interleaved when stereo). 0, or -1 when the track refuses data
// (synchronous play, or no player open), -2 when the loop buffer cannot be had.
int audPlayerPlay(const uint8_t *data, uint32_t size);
// Always 0; safe without an open player.
int audPlayerClose();

// 0 when the recorder is open and primed (also when it was open already), -2 when it cannot be
// created or indev is unknown, -3 when it rejects its parameters.
int audRcrderOpen(int indev, uint32_t sampleRate);
// Reads `size` bytes of captured 16-bit mono PCM: 0 when at least one byte came, else -1.
int audRcrderRecord(uint8_t *buffer, uint32_t size);
// Always 0; safe without an open recorder.
int audRcrderClose();

// The number in "/sys/class/switch/h2w/state" truncated to 8 bits, 255 when it cannot be read.
uint8_t headsetPlugState();

// The loop fill callback of a looping player (the track's callback signature): fills the
// track's buffer from the loop buffer, wrapping to its start. Exposed for tests.
void audPlayerLoopFill(int event, void *user, void *info);
// The player's frame count (all ones while no player is open). For tests.
uint32_t audPlayerFrameCount();
