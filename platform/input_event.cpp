// Reading 16-byte input records: see input_event.h.
//
// A FIFO of a handset root carries the 16-byte records as they stand. A real evdev device
// delivers the kernel's own struct input_event, which on a 64-bit kernel has 64-bit time
// fields; such a record is read whole and converted.
#include "platform/input_event.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/device.h"

ssize_t input_event_read(int fd, InputEvent *ev) {
    if (sizeof(struct input_event) != sizeof(InputEvent)) {
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) {
            struct input_event k;
            ssize_t n = dev_read(fd, &k, sizeof k);
            if (n != (ssize_t)sizeof k) return n < 0 ? -1 : 0;  // evdev hands out whole records
            ev->sec = (uint32_t)k.input_event_sec;
            ev->usec = (uint32_t)k.input_event_usec;
            ev->type = k.type;
            ev->code = k.code;
            ev->value = k.value;
            return (ssize_t)sizeof *ev;
        }
    }
    return dev_read(fd, ev, sizeof *ev);
}
