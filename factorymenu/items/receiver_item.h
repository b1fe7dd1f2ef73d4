// The receiver playback test's player, beside its entry test_receiver_start (items.h): the
// sound card found by its name and the playback thread that runs the platform's mixer and
// player tools through the shell.
#pragma once

#include <atomic>

#define RECEIVER_CARD_NAME "quorvinphone"
#define RECEIVER_SAMPLE_FILE "/system/media/engtest_sample.wav"

// Shared between the item and its playback thread.
struct PlayerControl {
    std::atomic<int> mode{1};  // 1: the receiver path
    std::atomic<int> stop{0};  // 1: stop after the sample that is playing
};

// The number of the sound card named `name` (the link "/proc/asound/<name>" points at
// "card<digit>"): 0 to 9, or -1.
int get_card_num_by_name(const char *name);
// Plays the sample through the receiver again and again until ctl->stop is 1, then switches
// the receiver path off.
void playback_thread(PlayerControl *ctl);
