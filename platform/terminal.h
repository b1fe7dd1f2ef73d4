// Terminal settings of a character device, as termios(3) sets them.
//
// A channel to a modem behind a tty would otherwise pass through the kernel's line
// discipline: the answers echoed back to the modem, carriage returns turned into line feeds,
// reads held back until a whole line has come. Raw mode hands every byte over as it arrives.
#pragma once

// Puts `fd` in raw mode (no echo, no line editing, no CR/LF translation, no signals, reads
// return what has arrived) when it is a terminal. 1 when it was set, 0 when `fd` is not a
// terminal (a socket or a file of a simulated root: nothing to do), -1 with errno on failure.
int dev_set_raw_mode(int fd);
