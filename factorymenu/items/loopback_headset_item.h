// The audio loop of the phone loopback and headset tests, beside their entries (items.h): the
// modem's loop request and the headset test's worker thread.
#pragma once

#define HEADSET_STATE_PATH "/sys/class/switch/h2w/state"
#define HEADSET_BUTTON_DEVICE "headset-keyboard"

// Loop modes of the modem's audio loop request.
enum : int {
    AUDIO_LOOP_HANDSET = 1,      // handset microphone to loudspeaker
    AUDIO_LOOP_HEADSET_MIC = 2,  // headset microphone to headset
    AUDIO_LOOP_HEADSET = 4,      // headset without microphone
    AUDIO_LOOP_MAX_VOL = 9,
};

// Switches the modem's audio loop on (en 1) or off (en 0) with AT+SPVLOOP on the open AT
// channel; vol is clamped to 9. The answer is not acted on: always 0.
int at_cmd_audio_loop(int en, int mode, int vol, int type, int format, int delay);
// The headset test's worker: follows the jack and the headset button on screen and switches
// the loop to match until the test's running flag drops; the loop is off when it returns.
void headset_check_thread();
