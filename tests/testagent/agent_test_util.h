// Helpers shared by the agent's tests: counting log lines, driving the driver's sidecars, and
// command frames through the agent's own dispatcher.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/input_event.h"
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

// A key record and a synchronisation record, as a keypad delivers them.
inline InputEvent key_event(uint16_t code, int32_t value) {
    return InputEvent{0, 0, EV_KEY, code, value};
}
inline InputEvent syn_event() {
    return InputEvent{0, 0, EV_SYN, SYN_REPORT, 0};
}

// The reader FIFOs of an event device that the simulator fans out to several readers (none
// when the device has a single reader, its node itself).
inline std::vector<std::string> event_readers(const TempRoot &root, const std::string &node) {
    std::vector<std::string> readers;
    std::string dir = root.host("/sim" + node + "/readers");
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strncmp(e->d_name, "r-", 2) == 0) readers.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return readers;
}

// Writes `len` bytes in one write into each of `targets` (host paths of FIFOs): one batch for
// each reader.
inline void write_each(const std::vector<std::string> &targets, const void *bytes, size_t len) {
    for (const std::string &target : targets) {
        int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0) << target << ": " << strerror(errno);
        ASSERT_EQ(write(fd, bytes, len), (ssize_t)len);
        close(fd);
    }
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
