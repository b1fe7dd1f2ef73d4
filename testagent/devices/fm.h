// FM access for the FM command: the "fm" hardware module's receiver, switched on at a fixed
// volume, tuned, and its audio routed to the headset through the audio system.
//
// Main thread only. The module and its device are held from fmOpen to fmClose.
#pragma once

// Audio output devices of FM: the headset output made available while FM plays, and the
// platform's other FM output, made unavailable when the module opens.
#define FM_AUDIO_DEVICE_OUT_HEADSET 0x1000000u
#define FM_AUDIO_DEVICE_OUT_SPEAKER 0x2000000u
#define FM_VOLUME 12

// 0 when the device is open (also when it was already); a negative value on failure.
int fmOpen();
// Tunes to `freq` (the device's unit, kHz) and routes FM to the headset: 0; -1 not open, the
// negative result of the tune, or -3 when the headset output could not be made available.
int fmPlay(int freq);
// Takes FM off the headset and switches the receiver off. Always 0.
int fmStop();
// Closes the device and unloads the module. Always 0.
int fmClose();
