// Terminal settings: see terminal.h. The same calls serve the handset and the host, where a
// pseudo terminal stands in for a modem's tty.
#include "platform/terminal.h"

#include <termios.h>
#include <unistd.h>

int dev_set_raw_mode(int fd) {
    if (!isatty(fd)) return 0;
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) return -1;
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;  // a read returns as soon as one byte is there
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return -1;
    return 1;
}
