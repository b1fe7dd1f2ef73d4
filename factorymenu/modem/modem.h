// The modem link of factorymenu: the AT command channels, the tokenizer for answer lines, the
// audio loop request, the SIM card test and the version and calibration screens.
//
// The channels are opened once by modem_info_thread at start-up and stay open. The exchange
// takes no lock, so callers keep their exchanges on a channel apart in time (the information
// thread works only at start-up, the SIM worker only while the SIM screen is up, the audio
// loop only from its item). Nothing read on a channel outlives the exchange that read it.
#pragma once

#include "factorymenu/ui/verdict.h"

// Channel devices: channel 0 and channel 1.
#define MODEM_CHANNEL0_DEV "/dev/stty_w1"
#define MODEM_CHANNEL1_DEV "/dev/stty_w4"
#define MODEM_MAX_CHANNELS 2

#define MODEM_VERSION_SIZE 1024
#define MODEM_CALI_SIZE 512

// One AT exchange: drops what the channel holds unread, writes `cmd` and a carriage return on
// `fd` (a negative fd means channel 0), then collects the intermediate lines that answer `cmd`
// into `rsp` (no separators, no terminating 0; nothing is kept when rsp is null or size is 0)
// until a line containing "OK" or "ERROR". The echo of the command and lines that are not its
// answer are logged and skipped.
// Returns the collected length when the final line holds "OK"; -1 on "ERROR", time-out (a
// timeout_s of 0 or less means 5 seconds), an overflow of size-1 bytes, or any error.
int modem_send_at(int fd, const char *cmd, char *rsp, int size, int timeout_s);

// The caller's wish to go on with an exchange; asked while the exchange waits for the modem.
typedef bool (*ModemGoOn)();
// modem_send_at that also ends, with -1, within a moment of go_on() turning false (for a
// screen whose operator has already decided). A null go_on never gives up.
int modem_send_at_while(int fd, const char *cmd, char *rsp, int size, int timeout_s,
                        ModemGoOn go_on);

// The start-up thread (pthread signature; created detached by the start-up sequence, never
// joined): reads the channel count, opens the channels, wakes the modem and reads its version
// and calibration texts.
void *modem_info_thread(void *arg);

// Closes the channels and forgets the count and the texts, as before the start-up thread ran;
// for the start-up thread itself and for tests, which start each case afresh in one process.
void modem_reset();

// The channel count read from "ro.modem.w.count" (0 until modem_info_thread has read it) and
// a channel's descriptor (-1 while not open or for a channel that does not exist).
int modem_channel_count();
int modem_channel_fd(int channel);

// The texts read at start-up; empty until then, and for ever when the step failed.
const char *modem_get_version();
const char *modem_get_calibration();

// Tokenizer over an answer line. The cursor points into the caller's writable text.
// Moves the cursor just past the first ':'; -1 when there is none.
int at_skip_prefix(char **cursor);
// Skips white space and takes the text up to the next ',' (which is replaced by a 0 and
// skipped) or to the end. Returns the token, or nullptr when the cursor is null or empty.
char *at_next_token(char **cursor);
// The next token's leading decimal number; -1 when the cursor is empty, no token remains, or
// the token does not begin with a number.
int at_next_int(char **cursor, int *value);
// The end of the first line in `text`: just after the input prompt "> " when the text is
// exactly that, else the first '\r' or '\n'; nullptr when the text holds no line end.
char *at_find_line_end(char *text);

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

// The SIM card item (menu row 12): shows the per-slot check and ends by itself with the
// check's verdict, or with the operator's verdict key (2 pass, 1 fail, 0 back).
TestResult sim_card_test();
// The same check without a screen, for the whole-phone test: 2 when every slot is usable,
// else 1.
TestResult sim_check_all();
// The last overall verdict of either form (0 before the first check).
TestResult sim_last_state();

// Root menu rows: the software version screen and the calibration screen. Both return 0 after
// any key.
int show_software_version();
int show_calibration_info();
