// One AT exchange on one of the agent's own modem channels: the SIM check and the IMEI both ask
// the modem this way. The channel device is "/dev/CHNPTYW" followed by the channel number, with
// "/dev/CHNPTYT" and the same number as the second choice (a socket in a simulated root).
//
// A channel carries more than the answer: what it held before the request (a late answer, a
// report), the echo of the request, and reports the modem sends unasked. The reader drops those
// with a log line and waits, for a bounded time, until the answer's own line or a final line
// ("OK", "ERROR") is complete, since a channel may deliver it in pieces. A modem that is missing
// or silent ends the exchange within its time limit, never later.
#pragma once

#include <cstddef>

#define MODEM_CHANNEL_DEVICE "/dev/CHNPTYW"
#define MODEM_CHANNEL_DEVICE_ALT "/dev/CHNPTYT"
#define MODEM_ANSWER_TIMEOUT_MS 1000
#define MODEM_ANSWER_MAX 63  // bytes of an answer the reader keeps

struct ModemQuery {
    const char *func;     // the name the exchange's lines are logged under
    const char *request;  // the command line, CR LF included
    // Whether a line is the answer (the echo of the request never is).
    bool (*is_answer)(const char *line, size_t len);
};

// Opens the channel (the second device name when the first cannot be opened) and puts a tty
// channel in raw mode. The descriptor, or -1 after an error line.
int modemChannelOpen(int channel, const char *func);
// Sends the request on an open channel and reads the answer into `answer` (MODEM_ANSWER_MAX + 1
// bytes), beginning with the answer's line or a final line when one came. 0 when something was
// read; -1 the write or poll failed or nothing came in time; -2 the channel reported an error,
// hang-up or invalid state; -3 the read failed.
int modemChannelAsk(int fd, const ModemQuery &q, char *answer);
// Whether a line is a final line: it holds "OK" or "ERROR".
bool modemIsFinalLine(const char *line, size_t len);
