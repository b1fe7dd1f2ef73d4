// The frame copy moves every byte whatever the size and the alignment of either side, on the
// cached path and on the streaming path of large frames.
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

#include "factorymenu/ui/frame_copy.h"

namespace {

TEST(FrameCopy, CopiesEveryByteAtAnyAlignment) {
    const size_t big = FRAME_COPY_STREAMING_BYTES;
    const struct {
        size_t bytes, dst_offset, src_offset;
    } cases[] = {
        {0, 0, 0},
        {1, 3, 0},
        {63, 1, 2},
        {200, 0, 5},
        {big + 1, 0, 0},
        {big + 64, 1, 0},
        {big + 63, 63, 17},
        {big + 1000, 32, 3},
        {480 * 854 * 4, 0, 0},
        {1080 * 1920 * 4, 16, 0},
    };
    for (const auto &c : cases) {
        // One spare source byte: an empty frame still has a buffer, as memcpy's arguments must.
        std::vector<uint8_t> src(c.bytes + c.src_offset + 1),
            dst(c.bytes + c.dst_offset + 64, 0xEE);
        for (size_t i = 0; i < src.size(); i++) src[i] = (uint8_t)(i * 131 + 7);
        frame_copy(dst.data() + c.dst_offset, src.data() + c.src_offset, c.bytes);
        SCOPED_TRACE(testing::Message()
                     << c.bytes << " bytes, offsets " << c.dst_offset << "/" << c.src_offset);
        EXPECT_TRUE(std::equal(src.begin() + (long)c.src_offset, src.end() - 1,
                               dst.begin() + (long)c.dst_offset));
        // Nothing around the destination is touched.
        for (size_t i = 0; i < c.dst_offset; i++) ASSERT_EQ(dst[i], 0xEE) << "before, at " << i;
        for (size_t i = c.dst_offset + c.bytes; i < dst.size(); i++)
            ASSERT_EQ(dst[i], 0xEE) << "after, at " << i;
    }
}

}  // namespace
