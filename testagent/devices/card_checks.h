// Presence checks for the peripheral commands: a SIM card in a slot, asked of the modem with
// one AT command on the slot's channel device, and a memory card (T-card) in the SD host, found
// by walking sysfs from the host to its block device and matching the "/sys/block" links.
#pragma once

#include "testagent/devices/modem_channel.h"

#define SIM_CHANNEL_DEVICE MODEM_CHANNEL_DEVICE
#define SIM_CHANNEL_DEVICE_ALT MODEM_CHANNEL_DEVICE_ALT
#define SIM_CHANNEL_BASE 13  // SIM 0 uses channel 13, SIM 1 channel 14
#define SIM_ANSWER_TIMEOUT_MS MODEM_ANSWER_TIMEOUT_MS

#define TCARD_HOST_NAME "quorvin-sdhci.0"
#define TCARD_DEV_NAME_SIZE 128

// 0 when the modem reports a card in slot `index`; -1 the channel cannot be opened or written,
// poll failed or no answer in time; -2 error, hang-up or invalid state on the channel; -3 read
// failed; -4 "EUICC" without a 0 or 1 after it; -5 no "EUICC" in the answer.
int simCheck(int index);

// Finds the SD host's card and keeps its device path (relative to "/sys/block") in
// TCARD_DEV_NAME. 0 when found, -1 otherwise (the name may then hold a partial path).
int tcardOpen();
// The walk behind tcardOpen into `dest`, a buffer of TCARD_DEV_NAME_SIZE bytes. 0 or -1.
int tcard_get_dev_path(char *dest);
// 1 when a "/sys/block" link points at TCARD_DEV_NAME, -2 when none does, -1 when "/sys/block"
// cannot be read. Meaningful only after tcardOpen returned 0.
int tcardIsPresent();
// TCARD_DEV_NAME as tcardOpen left it ("" before the first call).
const char *tcardGetDevName();
