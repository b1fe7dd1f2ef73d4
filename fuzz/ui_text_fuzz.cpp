// factorymenu's text path on any bytes: the UTF-8 decoder, the wrapped text of ui_print_at
// and the one-line fb_draw_text, on the simulated 480 x 854 screen. Texts come from the
// modem, the kernel, scan results and file names, so they may be anything: the decoder must
// stay inside the bytes it was given, drawing must stay on the screen and inside the line
// buffer, and wrapping must always make progress.
//
// Input: byte 0 the text row (0 to 39), byte 1 the column (0 to 69), bytes 2 and 3 a pixel
// offset for fb_draw_text, then the text (it ends at the first zero byte, as a C string does).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "factorymenu/ui/font.h"
#include "factorymenu/ui/ui.h"
#include "fuzz/support/fuzz_root.h"

namespace {

// The decoder alone, over every position of the raw bytes (zero bytes included).
void decode_all(const uint8_t *bytes, size_t size) {
    const char *text = reinterpret_cast<const char *>(bytes);
    for (size_t at = 0; at < size;) {
        uint32_t cp = 0;
        int n = utf8_decode(&cp, text + at, size - at);
        if (n > 6 || n < -6 || (n > 0 && (size_t)n > size - at)) abort();
        if (n > 0 && cp > 0x7FFFFFFFu) abort();
        if (n == 0) break;
        at += (size_t)(n > 0 ? n : 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_root();
    ui_init();  // the framebuffer, the font and the text geometry
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    int row = in.byte() % 40;
    int column = in.byte() % 70;
    int dx = (int)(in.byte() % 64) * 18 - 200;
    int dy = (int)(in.byte() % 64) * 35 - 200;
    size_t got = 0;
    const uint8_t *rest = in.take(in.remaining(), &got);
    decode_all(rest, got);

    std::vector<char> text(rest, rest + got);
    text.push_back('\0');
    int next = ui_print_at(row, column, text.data());
    if (next < row) abort();
    int x = fb_draw_text(dx, dy, text.data());
    if (x < dx) abort();
    (void)utf8_prefix_bytes(text.data(), column);
    return 0;
}
