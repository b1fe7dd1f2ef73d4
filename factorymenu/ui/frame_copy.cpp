// Frame copy: see frame_copy.h.
#include "factorymenu/ui/frame_copy.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

#if defined(__SSE2__)
// memcpy with non-temporal stores: the lines before the first 64-byte boundary of `dst` and
// after the last one go through memcpy, the rest four 16-byte stores at a time.
void copy_streaming(uint8_t *dst, const uint8_t *src, size_t bytes) {
    size_t head = (64 - (reinterpret_cast<uintptr_t>(dst) & 63)) & 63;
    if (head > bytes) head = bytes;
    memcpy(dst, src, head);
    dst += head;
    src += head;
    bytes -= head;
    size_t blocks = bytes / 64;
    for (size_t i = 0; i < blocks; i++, dst += 64, src += 64) {
        const __m128i *s = reinterpret_cast<const __m128i *>(src);
        __m128i a = _mm_loadu_si128(s), b = _mm_loadu_si128(s + 1);
        __m128i c = _mm_loadu_si128(s + 2), d = _mm_loadu_si128(s + 3);
        __m128i *o = reinterpret_cast<__m128i *>(dst);
        _mm_stream_si128(o, a);
        _mm_stream_si128(o + 1, b);
        _mm_stream_si128(o + 2, c);
        _mm_stream_si128(o + 3, d);
    }
    _mm_sfence();  // the frame is complete in memory before the pan that shows it
    memcpy(dst, src, bytes % 64);
}
#endif

}  // namespace

void frame_copy(void *dst, const void *src, size_t bytes) {
#if defined(__SSE2__)
    if (bytes > FRAME_COPY_STREAMING_BYTES) {
        copy_streaming(static_cast<uint8_t *>(dst), static_cast<const uint8_t *>(src), bytes);
        return;
    }
#endif
    memcpy(dst, src, bytes);
}
