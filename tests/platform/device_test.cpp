/*
 * Exercises the device calls (open, read, write, poll, ioctl, close) against nodes made inside a
 * temporary root: FIFOs, a listening Unix socket and plain files. The tests pass handset paths
 * such as /dev/tty0 to the dev_ calls and use root.host() when they need the same node through
 * ordinary system calls. What a real driver would know or remember sits in small text files under
 * /sim/dev/<node>, which a test writes before a request or reads after it. The root must therefore
 * exist before the first open and outlive the descriptor.
 */
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fb.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/emulation/device_emulation.h"
#include "tests/support/temp_root.h"

TEST(Device, FifoOpensWithoutBlockingAndKeepsData) {
    TempRoot root{TempRoot::bare()};
    root.mkdirs("/dev/input");
    ASSERT_EQ(mkfifo(root.host("/dev/input/event0").c_str(), 0644), 0);
    // Read-only was asked for; a FIFO still opens read-write, so no writer is needed.
    int fd = dev_open("/dev/input/event0", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dev_path_of(fd), "/dev/input/event0");
    // A write-only open of a FIFO blocks until a reader exists; the descriptor above already is
    // one, so this returns at once.
    int writer = open(root.host("/dev/input/event0").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "abcd", 4), 4);
    close(writer);  // the last outside writer goes: the reader must not see end-of-file
    char buf[8];
    EXPECT_EQ(dev_read(fd, buf, sizeof buf), 4);
    struct pollfd p = {fd, POLLIN, 0};
    // The four bytes are drained, so nothing is readable. The result is 0 rather than a hang-up
    // because the read-write descriptor itself still counts as a writer.
    EXPECT_EQ(dev_poll(&p, 1, 0), 0);
    dev_close(fd);
}

TEST(Device, SocketNodeIsConnected) {
    TempRoot root{TempRoot::bare()};
    root.mkdirs("/dev");
    int srv = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string path = root.host("/dev/CHNPTY0");
    strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(bind(srv, (sockaddr *)&addr, sizeof addr), 0);
    ASSERT_EQ(listen(srv, 1), 0);
    // The connection completes in the listen backlog, so one thread can open here and accept
    // afterwards.
    int fd = dev_open("/dev/CHNPTY0", O_RDWR);
    ASSERT_GE(fd, 0);
    int peer = accept(srv, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(dev_write(fd, "AT\r", 3), 3);
    char buf[4] = {};
    EXPECT_EQ(read(peer, buf, 3), 3);
    EXPECT_STREQ(buf, "AT\r");
    close(peer);
    close(srv);
    dev_close(fd);
}

TEST(Device, MissingNodeFails) {
    TempRoot root{TempRoot::bare()};
    EXPECT_EQ(dev_open("/dev/autotst", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

// Gives each test a two-frame 480x854 framebuffer with its sidecars and an open descriptor.
// TearDown runs before the members are destroyed, so the descriptor closes while the root still
// exists.
class FramebufferNode : public ::testing::Test {
  protected:
    void SetUp() override {
        // One frame is 480 * 854 * 4 = 1,639,680 bytes, and the node holds two. No sidecar states
        // a virtual height; the 1708 rows expected below agree with this size.
        root.write("/dev/graphics/fb0", std::string(480 * 854 * 4 * 2, '\0'));
        root.write("/sim/dev/graphics/fb0/xres", "480\n");
        root.write("/sim/dev/graphics/fb0/yres", "854\n");
        root.write("/sim/dev/graphics/fb0/bits_per_pixel", "32\n");
        root.write("/sim/dev/graphics/fb0/yoffset", "0\n");
        fd = dev_open("/dev/graphics/fb0", O_RDWR);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { dev_close(fd); }
    TempRoot root{TempRoot::bare()};
    int fd = -1;
};

TEST_F(FramebufferNode, ScreenInformationComesFromTheSidecars) {
    fb_var_screeninfo v;
    ASSERT_EQ(dev_ioctl(fd, FBIOGET_VSCREENINFO, &v), 0);
    EXPECT_EQ(v.xres, 480u);
    EXPECT_EQ(v.yres, 854u);
    EXPECT_EQ(v.yres_virtual, 2 * 854u);
    EXPECT_EQ(v.bits_per_pixel, 32u);
    EXPECT_EQ(v.red.offset, 0u);
    EXPECT_EQ(v.blue.offset, 16u);
    fb_fix_screeninfo f;
    ASSERT_EQ(dev_ioctl(fd, FBIOGET_FSCREENINFO, &f), 0);
    EXPECT_EQ(f.line_length, 480u * 4);
    EXPECT_EQ(f.smem_len, 480u * 4 * 854 * 2);

    // At 16 bits the pixel is 5-6-5: blue in bits 0-4, six bits of green from bit 5, red from bit
    // 11.
    root.write("/sim/dev/graphics/fb0/bits_per_pixel", "16\n");  // read at every request
    ASSERT_EQ(dev_ioctl(fd, FBIOGET_VSCREENINFO, &v), 0);
    EXPECT_EQ(v.red.offset, 11u);
    EXPECT_EQ(v.green.length, 6u);
}

TEST_F(FramebufferNode, PanningWritesTheOffsetBack) {
    fb_var_screeninfo v;
    ASSERT_EQ(dev_ioctl(fd, FBIOGET_VSCREENINFO, &v), 0);
    // 854 is the largest valid offset: 854 + 854 visible rows reach exactly the 1708 virtual rows,
    // while 855 would need 1709.
    v.yoffset = 854;
    ASSERT_EQ(dev_ioctl(fd, FBIOPUT_VSCREENINFO, &v), 0);
    // Right-aligned in seven columns: the file keeps its size, so a reader never sees a part.
    EXPECT_EQ(root.read("/sim/dev/graphics/fb0/yoffset"), "    854\n");
    v.yoffset = 0;
    ASSERT_EQ(dev_ioctl(fd, FBIOPAN_DISPLAY, &v), 0);
    EXPECT_EQ(root.read("/sim/dev/graphics/fb0/yoffset"), "      0\n");
    v.yoffset = 855;  // past the second frame
    EXPECT_EQ(dev_ioctl(fd, FBIOPUT_VSCREENINFO, &v), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(root.read("/sim/dev/graphics/fb0/yoffset"), "      0\n");

    // Each open has its own mapping of the register, released when it closes.
    int second = dev_open("/dev/graphics/fb0", O_RDWR);
    ASSERT_GE(second, 0);
    v.yoffset = 854;
    ASSERT_EQ(dev_ioctl(second, FBIOPAN_DISPLAY, &v), 0);
    EXPECT_EQ(dev_close(second), 0);
    EXPECT_EQ(root.read("/sim/dev/graphics/fb0/yoffset"), "    854\n");
    // Panning through the first descriptor after the second has closed shows that its own mapping
    // survived.
    v.yoffset = 0;
    ASSERT_EQ(dev_ioctl(fd, FBIOPAN_DISPLAY, &v), 0);
    EXPECT_EQ(root.read("/sim/dev/graphics/fb0/yoffset"), "      0\n");
    EXPECT_EQ(dev_ioctl(fd, 0x4680, nullptr), -1);  // a request no driver here knows
    EXPECT_EQ(errno, ENOTTY);
}

TEST(Device, ConsoleModeIsRecorded) {
    TempRoot root{TempRoot::bare()};
    root.write("/dev/tty0", "");
    int fd = dev_open("/dev/tty0", O_RDWR);
    ASSERT_GE(fd, 0);
    // KDSETMODE takes its argument as a plain integer, not a pointer, hence the by-value call.
    EXPECT_EQ(dev_ioctl_value(fd, KDSETMODE, KD_GRAPHICS), 0);
    EXPECT_EQ(root.read("/sim/dev/tty0/kd_mode"), "graphics\n");
    EXPECT_EQ(dev_ioctl_value(fd, KDSETMODE, KD_TEXT), 0);
    EXPECT_EQ(root.read("/sim/dev/tty0/kd_mode"), "text\n");
    dev_close(fd);
}

TEST(Device, EvdevNameAndAxes) {
    TempRoot root{TempRoot::bare()};
    root.mkdirs("/dev/input");
    ASSERT_EQ(mkfifo(root.host("/dev/input/event1").c_str(), 0644), 0);
    root.write("/sim/dev/input/event1/name", "quorvin-keypad\n");
    // The suffix is the axis code in decimal: 53 is ABS_MT_POSITION_X. The six numbers follow
    // input_absinfo: value, minimum, maximum, fuzz, flat, resolution. ABS_MT_POSITION_Y is 54 and
    // has no file, so its request fails.
    root.write("/sim/dev/input/event1/abs_53", "5 0 479 0 0 0\n");
    root.write("/sim/dev/input/event1/keys", "114 115 116\n");
    int fd = dev_open("/dev/input/event1", O_RDONLY);
    ASSERT_GE(fd, 0);

    char name[128] = {};
    // The result counts the terminator: 14 characters plus the NUL make 15. The sidecar's newline
    // is not part of the name.
    EXPECT_EQ(dev_ioctl(fd, EVIOCGNAME(sizeof name), name), 15);
    EXPECT_STREQ(name, "quorvin-keypad");
    char small[5];
    EXPECT_EQ(dev_ioctl(fd, EVIOCGNAME(sizeof small), small), 5);
    EXPECT_STREQ(small, "quor");  // cut and still ended

    input_absinfo abs = {};
    ASSERT_EQ(dev_ioctl(fd, EVIOCGABS(ABS_MT_POSITION_X), &abs), 0);
    EXPECT_EQ(abs.value, 5);
    EXPECT_EQ(abs.maximum, 479);
    EXPECT_EQ(dev_ioctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &abs), -1);

    unsigned char bits[KEY_MAX / 8 + 1] = {};
    EXPECT_GT(dev_ioctl(fd, EVIOCGBIT(EV_KEY, sizeof bits), bits), 0);
    // Key codes index a bit array: KEY_POWER is 116, so byte 14, bit 4. KEY_HOME is 102, which the
    // keys file does not list, so its bit stays clear.
    EXPECT_TRUE(bits[KEY_POWER / 8] & (1 << (KEY_POWER % 8)));
    EXPECT_FALSE(bits[KEY_HOME / 8] & (1 << (KEY_HOME % 8)));
    dev_close(fd);
}
