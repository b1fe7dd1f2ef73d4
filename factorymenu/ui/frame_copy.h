// Copying a finished frame into the framebuffer half that goes on display next.
#pragma once

#include <cstddef>

// Copies `bytes` from the back buffer `src` to the framebuffer at `dst`. Frames of more than
// FRAME_COPY_STREAMING_BYTES are written with streaming stores where the processor has them.
void frame_copy(void *dst, const void *src, size_t bytes);

// Two framebuffer halves and the back buffer of a larger frame no longer stay in the caches
// from one flip to the next, so a cached copy first reads each destination line in from
// memory only to overwrite it: streaming stores skip that read and, at 1080 x 1920, halve the
// copy. Smaller frames stay cached, and memcpy is faster for them.
constexpr size_t FRAME_COPY_STREAMING_BYTES = 4u << 20;
