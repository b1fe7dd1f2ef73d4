// factorymenu's touch tracking on any event sequence, from a panel with any axis ranges: the
// state machine of touch_process_event (single- and multi-touch protocols, slots, tracking
// ids, lifts) and the virtual key it may turn a lift into. Events from a misbehaving panel
// driver must never crash the input thread or leave a code outside the key range behind.
//
// Input: 16 bytes for the x and y axis minimum and maximum, then events of 8 bytes each
// (type, code and value, 2 + 2 + 4 bytes little-endian; types and codes are folded onto the
// ones a touch panel sends so that most events mean something).
#include <cstdint>
#include <cstring>
#include <linux/input.h>
#include <string>

#include "factorymenu/ui/fb.h"
#include "factorymenu/ui/input.h"
#include "factorymenu/ui/key_queue.h"
#include "fuzz/support/fuzz_root.h"

namespace {

int s_fd = -1;

void write_axis(int axis, int32_t min, int32_t max) {
    std::string info = "0 " + std::to_string(min) + " " + std::to_string(max) + " 0 0 0\n";
    fuzz_write_file(std::string("/sim/dev/input/event1/abs_") + std::to_string(axis), info.data(),
                    info.size());
}

const uint16_t kTypes[] = {EV_SYN, EV_KEY, EV_ABS, EV_REL, EV_ABS, EV_ABS, EV_SYN, EV_MSC};
const uint16_t kAbsCodes[] = {ABS_MT_SLOT,
                              ABS_MT_TRACKING_ID,
                              ABS_MT_POSITION_X,
                              ABS_MT_POSITION_Y,
                              ABS_MT_TOUCH_MAJOR,
                              ABS_X,
                              ABS_Y,
                              ABS_MT_PRESSURE};
const uint16_t kSynCodes[] = {SYN_REPORT, SYN_MT_REPORT, SYN_DROPPED, SYN_CONFIG};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_root();
    fb_init();  // the screen size that panel units are scaled to
    s_fd = fuzz_open_touch_panel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    int32_t x_min = in.i32(), x_max = in.i32(), y_min = in.i32(), y_max = in.i32();
    write_axis(ABS_MT_POSITION_X, x_min, x_max);
    write_axis(ABS_MT_POSITION_Y, y_min, y_max);
    input_reset();  // forget the touch record: the next event reads the new ranges
    ui_clear_key_queue();

    while (in.remaining() >= 8) {
        InputEvent ev;
        memset(&ev, 0, sizeof ev);
        uint8_t t = in.byte();
        in.byte();
        ev.type = kTypes[t % 8];
        uint16_t c = in.u16();
        if (ev.type == EV_ABS)
            ev.code = kAbsCodes[c % 8];
        else if (ev.type == EV_SYN)
            ev.code = kSynCodes[c % 4];
        else
            ev.code = (uint16_t)(c % KEY_CNT);
        ev.value = in.i32();
        touch_process_event(s_fd, &ev);
    }
    return 0;
}
