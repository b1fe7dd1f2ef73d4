// The command handler table and the dispatch of one received frame.
//
// The table is filled once on the main thread by test_Init before the first frame is read and
// only read afterwards, on the same thread, so it needs no lock. A frame for a handler of the
// command table (core/command_table.h) reaches it only when its payload fits one of the
// handler's actions; the handlers themselves then read the bytes they need unchecked.
#include "testagent/core/dispatch.h"

#include <cstring>

#include "testagent/core/agent_log.h"
#include "testagent/core/command_table.h"

namespace {

TestHandler s_handlers[TEST_HANDLER_MAX];

}  // namespace

int testRegisterFun(unsigned int cmd, TestHandler fn) {
    if (cmd < TEST_HANDLER_MAX) {
        if (s_handlers[cmd]) WRNMSG("cmd(%d) already register!\n", (int)cmd);
        s_handlers[cmd] = fn;
        return 0;
    }
    AT_ASSERT(0);
    ERRMSG("Invalid: cmd = %d, max = %d\n", (int)cmd, TEST_HANDLER_MAX);
    return -1;
}

void testClearFun() {
    memset(s_handlers, 0, sizeof s_handlers);
}

int test_DoTest(const uint8_t *req, int req_len, uint8_t *rsp, int rsp_size) {
    FunTrace trace(__func__);
    // A read shorter than the header would leave its fields to the bytes of an earlier frame.
    if (!req || req_len < (int)sizeof(FrameHeader)) {
        ERRMSG("short frame: %d bytes\n", req_len);
        trace.skipExit();
        return -1;
    }
    FrameHeader dh;
    memcpy(&dh, req, sizeof dh);
    dh.len = (uint16_t)(req[4] | (req[5] << 8));  // little-endian on the wire
    DBGMSG("test_DoTest dh->len=%d,req_len=%d\n", dh.len, req_len);
    AT_ASSERT(dh.len <= req_len);
    AT_ASSERT(dh.type == FRAME_TYPE_TEST);
    if (dh.subCmd >= TEST_HANDLER_MAX) {
        ERRMSG("invalid sub cmd: 0x%x\n", dh.subCmd);
        trace.skipExit();
        return -1;
    }
    int ret = -1;
    TestHandler fn = s_handlers[dh.subCmd];
    const uint8_t *payload = req + sizeof dh;
    int payload_len = req_len - (int)sizeof dh;
    const TestCommand *c = testFindCommand(dh.subCmd, fn);
    if (fn && (!c || testCheckPayload(*c, payload, payload_len) == 0))
        ret = fn(payload, payload_len, rsp, rsp_size);
    return ret;
}
