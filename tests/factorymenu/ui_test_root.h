// A small hand-made handset root for the screen and input tests: a framebuffer file with its
// sidecars, a console node, event FIFOs with names and axis ranges, and helpers to feed
// 16-byte input records and read framebuffer pixels back. Named by HANDSET_ROOT while alive.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/input_event.h"
#include "platform/paths.h"

class UiTestRoot {
  public:
    UiTestRoot() {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ui-root-XXXXXX";
        if (!mkdtemp(&pattern[0])) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
        handset_mark_root(path_.c_str());
        setenv("HANDSET_ROOT", path_.c_str(), 1);
        mkdirs("/sim/log");
    }
    ~UiTestRoot() {
        for (int fd : fifo_fds_) close(fd);
        unsetenv("HANDSET_ROOT");
        if (getenv("KEEP_TEST_ROOTS")) {
            fprintf(stderr, "kept root %s\n", path_.c_str());
            return;
        }
        std::string cmd = "rm -rf '" + path_ + "'";
        if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path_.c_str());
    }
    UiTestRoot(const UiTestRoot &) = delete;
    UiTestRoot &operator=(const UiTestRoot &) = delete;

    std::string host(const std::string &p) const { return path_ + p; }

    void mkdirs(const std::string &handset_dir) const {
        std::string cmd = "mkdir -p '" + host(handset_dir) + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    }
    void write(const std::string &p, const std::string &text) const {
        size_t slash = p.rfind('/');
        if (slash > 0) mkdirs(p.substr(0, slash));
        FILE *f = fopen(host(p).c_str(), "wb");
        ASSERT_NE(f, nullptr) << p;
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    std::string read(const std::string &p) const {
        std::string out;
        FILE *f = fopen(host(p).c_str(), "rb");
        if (!f) return out;
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        fclose(f);
        return out;
    }
    std::string log() const { return read("/sim/log/main.log"); }

    // A framebuffer of `frames` frames, cleared to `fill` bytes, and a console node.
    void make_screen(int width, int height, int bpp = 32, int frames = 2, char fill = 0) {
        width_ = width;
        height_ = height;
        bpp_ = bpp;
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

    // One pixel of a framebuffer half as red, green, blue.
    uint32_t fb_pixel(int half, int x, int y) const {
        std::string fb = read("/dev/graphics/fb0");
        size_t bytes = bpp_ / 8;
        size_t at = ((size_t)half * width_ * height_ + (size_t)y * width_ + x) * bytes;
        if (at + bytes > fb.size()) return 0xFFFFFFFF;
        const unsigned char *p = reinterpret_cast<const unsigned char *>(fb.data() + at);
        return bpp_ == 16 ? (uint32_t)(p[0] | p[1] << 8)
                          : (uint32_t)(p[0] << 16 | p[1] << 8 | p[2]);
    }

  private:
    std::string path_;
    int width_ = 0, height_ = 0, bpp_ = 32;
    std::vector<int> fifo_fds_;
};

inline InputEvent ev(uint16_t type, uint16_t code, int32_t value) {
    return InputEvent{0, 0, type, code, value};
}
inline InputEvent key_ev(uint16_t code, int32_t value) {
    return ev(EV_KEY, code, value);
}
inline InputEvent syn_ev() {
    return ev(EV_SYN, SYN_REPORT, 0);
}
