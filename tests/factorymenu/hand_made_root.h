// A bare handset root with devices made by hand for the screen and input tests: a framebuffer
// file with its sidecars, a console node, and event FIFOs with names and axis ranges that the
// test feeds with input records as the kernel delivers them.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/input_event.h"
#include "tests/support/temp_root.h"

class HandMadeRoot : public TempRoot {
  public:
    HandMadeRoot() : TempRoot(TempRoot::bare()) {}
    ~HandMadeRoot() {
        for (int fd : fifo_fds_)
            if (fd >= 0) close(fd);
    }

    // A framebuffer of `frames` frames, cleared to `fill` bytes, and a console node.
    void make_screen(int width, int height, int bpp = 32, int frames = 2, char fill = 0) {
        write("/dev/graphics/fb0", std::string((size_t)width * height * (bpp / 8) * frames, fill));
        write("/sim/dev/graphics/fb0/xres", std::to_string(width) + "\n");
        write("/sim/dev/graphics/fb0/yres", std::to_string(height) + "\n");
        write("/sim/dev/graphics/fb0/bits_per_pixel", std::to_string(bpp) + "\n");
        write("/dev/tty0", "");
        mkdirs("/sim/dev/tty0");
    }

    // An event FIFO /dev/input/event<n>, with a name and, for a touch panel, X and Y ranges.
    void make_input(int n, const std::string &name, int x_max = 0, int y_max = 0) {
        std::string node = "/dev/input/event" + std::to_string(n);
        mkdirs("/dev/input");
        ASSERT_EQ(mkfifo(host(node).c_str(), 0644), 0) << node;
        std::string side = "/sim" + node;
        if (!name.empty()) write(side + "/name", name + "\n");
        if (x_max) write(side + "/abs_53", "0 0 " + std::to_string(x_max) + " 0 0 0\n");
        if (y_max) write(side + "/abs_54", "0 0 " + std::to_string(y_max) + " 0 0 0\n");
        int fd = open(host(node).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        if ((int)fifo_fds_.size() <= n) fifo_fds_.resize(n + 1, -1);
        fifo_fds_[n] = fd;
    }

    // Writes input records into event<n>, as the kernel delivers them.
    void send(int n, const std::vector<InputEvent> &events) const {
        for (const InputEvent &ev : events)
            ASSERT_EQ(::write(fifo_fds_.at(n), &ev, sizeof ev), (ssize_t)sizeof ev);
    }
    void send_bytes(int n, const void *bytes, size_t len) const {
        ASSERT_EQ(::write(fifo_fds_.at(n), bytes, len), (ssize_t)len);
    }

    // The first row of the half on display as the pan left it ("" before any pan).
    std::string yoffset() const {
        std::string text = read("/sim/dev/graphics/fb0/yoffset");
        size_t first = text.find_first_not_of(' ');
        return first == std::string::npos ? "" : text.substr(first, text.find('\n', first) - first);
    }

  private:
    std::vector<int> fifo_fds_;
};
