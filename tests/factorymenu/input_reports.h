// Raw input records for the tests: built one by one, and written as the kernel would deliver
// them into every open reader of a device of a root, for what `handset-sim key|touch` cannot
// send (a finger that never lifts, a button held down, an auto-repeat, a foreign key code).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/input_event.h"
#include "tests/support/temp_root.h"

inline InputEvent ev(uint16_t type, uint16_t code, int32_t value) {
    return InputEvent{0, 0, type, code, value};
}
inline InputEvent key_ev(uint16_t code, int32_t value) {
    return ev(EV_KEY, code, value);
}
inline InputEvent syn_ev() {
    return ev(EV_SYN, SYN_REPORT, 0);
}

// The handset path of the root's event device with this name ("" when there is none).
inline std::string input_node_named(const TempRoot &root, const std::string &name) {
    for (int i = 0; i < 16; i++) {
        std::string node = "/dev/input/event" + std::to_string(i);
        std::string text = root.read("/sim" + node + "/name");
        while (!text.empty() && text.back() == '\n') text.pop_back();
        if (text == name) return node;
    }
    return "";
}

// Writes the records, in one write, into each reader of the device (see platform/device.h).
inline void send_reports(const TempRoot &root, const std::string &node,
                         const std::vector<InputEvent> &events) {
    std::string dir = root.host("/sim" + node + "/readers");
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    int readers = 0;
    while (struct dirent *e = readdir(d)) {
        if (std::string(e->d_name).compare(0, 2, "r-") != 0) continue;
        int fd = open((dir + "/" + e->d_name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        size_t len = events.size() * sizeof(InputEvent);
        EXPECT_EQ(write(fd, events.data(), len), (ssize_t)len);
        close(fd);
        readers++;
    }
    closedir(d);
    EXPECT_GT(readers, 0) << "nobody reads " << node;
}
