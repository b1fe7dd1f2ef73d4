// Command frames and their dispatch to the registered handlers.
//
// A frame is what one read from the host link delivered (1 to 2048 bytes):
//   offset 0  4 bytes  not read by the agent
//   offset 4  u16 LE   len, the length the sender declares (logged and checked only)
//   offset 6  u8       type, 0x38
//   offset 7  u8       subCmd, the command id 0..31
//   offset 8  ...      payload (received count minus 8 bytes)
// A handler writes its raw response bytes into the response area and returns their count, or a
// negative failure code, which the host link sends as the length with no bytes after it.
#pragma once

#include <cstddef>
#include <cstdint>

#define FRAME_TYPE_TEST 0x38
#define TEST_HANDLER_MAX 32

#pragma pack(push, 1)
struct FrameHeader {
    uint8_t reserved[4];
    uint16_t len;
    uint8_t type;
    uint8_t subCmd;
};
#pragma pack(pop)
static_assert(sizeof(FrameHeader) == 8, "the frame header is 8 bytes on the wire");
static_assert(offsetof(FrameHeader, len) == 4 && offsetof(FrameHeader, type) == 6 &&
                  offsetof(FrameHeader, subCmd) == 7,
              "len at byte 4, type at byte 6, the command id at byte 7");

// payload, payload length, response area, response area size; returns the response length.
typedef int (*TestHandler)(const uint8_t *data, int data_len, uint8_t *rsp, int rsp_size);

// Stores `fn` for command id `cmd` (replacing an earlier one, with a warning). Returns 0, or -1
// when `cmd` is 32 or more.
int testRegisterFun(unsigned int cmd, TestHandler fn);
// Empties every entry of the handler table.
void testClearFun();
// Dispatches one frame of `req_len` received bytes. Returns the handler's result, or -1 for a
// frame shorter than its header, an id above 31, an id without a handler, or a payload that
// names no action of the command's handler or lacks bytes that action reads (both logged).
int test_DoTest(const uint8_t *req, int req_len, uint8_t *rsp, int rsp_size);
