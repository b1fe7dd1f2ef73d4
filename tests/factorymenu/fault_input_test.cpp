// Event devices that go away under the input thread: a device that hangs up (a detached
// panel, a device whose driver went away) must be taken out of the poll set once, not read
// again and again, and the other devices must go on delivering their keys.
#include <linux/input.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/factorymenu/core_test_util.h"
#include "tests/factorymenu/input_test_fixture.h"

namespace {

// An event node that is a socket this test listens on, so that it can hang up like a device
// whose driver went away (a FIFO never does).
class VanishingDevice {
  public:
    VanishingDevice(const TempRoot &root, int n) {
        std::string path = root.host("/dev/input/event" + std::to_string(n));
        listen_fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        EXPECT_EQ(bind(listen_fd_, (struct sockaddr *)&addr, sizeof addr), 0) << path;
        EXPECT_EQ(listen(listen_fd_, 1), 0);
    }
    ~VanishingDevice() {
        vanish();
        close(listen_fd_);
    }
    // Takes the program's connection (made when it opened the device).
    void attach() { fd_ = accept(listen_fd_, nullptr, nullptr); }
    void send(const InputEvent &e) { ASSERT_EQ(write(fd_, &e, sizeof e), (ssize_t)sizeof e); }
    void vanish() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    int listen_fd_ = -1;
    int fd_ = -1;
};

TEST_F(InputTest, AVanishedDeviceIsDroppedAndTheOthersGoOn) {
    root.make_input(0, "keys");
    root.mkdirs("/dev/input");
    VanishingDevice gone(root, 1);
    open_devices();
    gone.attach();

    gone.send(key_ev(KEY_MENU, 1));
    root.send(0, {key_ev(KEY_VOLUMEDOWN, 1)});
    pump();
    EXPECT_EQ(take_keys().size(), 2u) << "both devices deliver";

    gone.vanish();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; i++) key_input_step(1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "stopped delivering events"), 1)
        << "a device at its end is dropped, once: " << err;

    // Nothing is pending any more: the hung-up device no longer wakes the poll.
    InputEvent out;
    EXPECT_EQ(input_get_event(&out, 1), -1);
    root.send(0, {key_ev(KEY_VOLUMEUP, 1)});
    pump();
    EXPECT_EQ(take_keys(), (std::vector<int>{KEY_VOLUMEUP}));
}

}  // namespace
