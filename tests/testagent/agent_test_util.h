// Helpers shared by the agent's tests: counting log lines, driving the driver's sidecars, and
// command frames through the agent's own dispatcher.
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/properties.h"
#include "testagent/core/command_table.h"
#include "testagent/core/dispatch.h"
#include "tests/support/temp_root.h"

// How often `text` occurs in `haystack`.
inline int count_of(const std::string &haystack, const std::string &text) {
    int n = 0;
    for (size_t pos = haystack.find(text); pos != std::string::npos;
         pos = haystack.find(text, pos + text.size()))
        n++;
    return n;
}

// Whether the root holds `handset_path` (a file, folder or node).
inline bool root_has(const TempRoot &root, const std::string &handset_path) {
    struct stat st;
    return stat(root.host(handset_path).c_str(), &st) == 0;
}

// The state init reports for a service ("" when it has none).
inline std::string service_state(const char *name) {
    char value[PROPERTY_VALUE_MAX];
    property_get((std::string("init.svc.") + name).c_str(), value, "");
    return value;
}

// How often the agent logged a service's state: once per look before a request.
inline int service_status_lines(const TempRoot &root, const char *name) {
    return count_of(root.log(), std::string("svc '") + name + "' status = ");
}

// The lines of the driver's request record ("OP REQUEST ARG").
inline std::string driver_requests(const TempRoot &root) {
    return root.read("/sim/dev/autotst/requests");
}

// A handler's answer: its result and the response bytes it wrote (as many as it reported).
struct HandlerAnswer {
    int result;
    std::vector<uint8_t> bytes;
};

// A command frame as the host sends it: the header (`len` the frame's size unless given) and
// the payload. Sized once and filled in place.
inline std::vector<uint8_t> agent_frame(uint8_t sub_cmd, const std::vector<uint8_t> &payload = {},
                                        uint8_t type = FRAME_TYPE_TEST, int len = -1) {
    std::vector<uint8_t> f(sizeof(FrameHeader) + payload.size(), 0);
    int l = len >= 0 ? len : (int)f.size();
    f[4] = (uint8_t)l;
    f[5] = (uint8_t)(l >> 8);
    f[6] = type;
    f[7] = sub_cmd;
    for (size_t i = 0; i < payload.size(); i++) f[sizeof(FrameHeader) + i] = payload[i];
    return f;
}

// One command through the dispatcher (testRegisterCommands first), answered into the
// caller's response area of rsp_size bytes. Returns the response length.
inline int dispatch_into(uint8_t sub_cmd, const std::vector<uint8_t> &payload, uint8_t *rsp,
                         int rsp_size) {
    std::vector<uint8_t> f = agent_frame(sub_cmd, payload);
    return test_DoTest(f.data(), (int)f.size(), rsp, rsp_size);
}

// One command through the dispatcher, with the response bytes it reported.
inline HandlerAnswer dispatch_command(uint8_t sub_cmd, const std::vector<uint8_t> &payload) {
    uint8_t rsp[2048];
    HandlerAnswer a;
    a.result = dispatch_into(sub_cmd, payload, rsp, sizeof rsp);
    if (a.result > 0) a.bytes.assign(rsp, rsp + a.result);
    return a;
}
