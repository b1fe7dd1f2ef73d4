// Helpers of the interactive items' tests: the frame the display shows, read once from the
// root's framebuffer file (an item's worker may be drawing into the back buffer meanwhile),
// and raw input reports for what `handset-sim key|touch` cannot send (a finger that never
// lifts, a button held down, an auto-repeat, a foreign key code), written as the kernel would
// deliver them into every open reader of a device of the root.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/input_event.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/support/temp_root.h"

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

inline InputEvent input_ev(uint16_t type, uint16_t code, int32_t value) {
    return InputEvent{0, 0, type, code, value};
}
inline InputEvent syn_report() {
    return input_ev(0, 0, 0);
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

struct Frame {
    std::string bytes;
    long line = 0, offset = 0;
    explicit Frame(const TempRoot &root) {
        bytes = root.read("/dev/graphics/fb0");
        line = fb_sidecar(root, "line_length");
        offset = fb_sidecar(root, "yoffset") * line;
    }
    Rgb at(int x, int y) const {
        size_t i = (size_t)(offset + y * line + x * 4);
        if (i + 3 > bytes.size()) return Rgb{-1, -1, -1};
        const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data()) + i;
        return Rgb{p[0], p[1], p[2]};
    }
    // Pixels of exactly this colour in x0 <= x < x1, y0 <= y < y1.
    int count(int x0, int y0, int x1, int y1, Rgb c) const {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) n += at(x, y) == c;
        return n;
    }
    // In a text row, leaving out its first line (the row above reaches into it).
    int row_count(int row, Rgb c, int x0 = 0, int x1 = 480) const {
        return count(x0, row * 35 + 1, x1, row * 35 + 35, c);
    }
};
