// factorymenu's reading of the kernel's virtual key map ("/sys/board_properties/virtualkeys."
// and the panel's name) on any file text, and the lifts that are then matched against the
// keys it found: at most eight keys, every field from the text, no read past a line.
//
// Input: 4 bytes for the lift position (x and y, 0 to 1023 each), then the map file's text.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "factorymenu/ui/input.h"
#include "factorymenu/ui/key_queue.h"
#include "fuzz/support/fuzz_root.h"

namespace {

const char kMapFile[] = "/sys/board_properties/virtualkeys.focaltech_ts";
int s_fd = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_root();
    s_fd = fuzz_open_touch_panel();  // the panel whose name leads to the map
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    int x = in.u16() % 1024, y = in.u16() % 1024;
    size_t got = 0;
    const uint8_t *text = in.take(in.remaining(), &got);
    if (!fuzz_write_file(kMapFile, text, got)) return 0;

    TouchDevice dev;
    memset(&dev, 0, sizeof dev);
    dev.fd = s_fd;
    dev.last_tracking_id = -1;
    if (touch_load_virtual_keys(&dev) != 0) abort();  // the file is there
    if (dev.virtual_key_count < 0 || dev.virtual_key_count > TOUCH_MAX_VIRTUAL_KEYS) abort();

    // A lift at the given place, and one at each key's centre.
    InputEvent ev;
    memset(&ev, 0, sizeof ev);
    dev.x = x;
    dev.y = y;
    touch_release(&dev, &ev);
    for (int i = 0; i < dev.virtual_key_count; i++) {
        dev.x = dev.virtual_keys[i].center_x;
        dev.y = dev.virtual_keys[i].center_y;
        memset(&ev, 0, sizeof ev);
        touch_release(&dev, &ev);
    }
    ui_clear_key_queue();
    return 0;
}
