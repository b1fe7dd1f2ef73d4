// The agent's keypad when its event device goes away under the input thread (a driver that
// was unloaded, a keypad that came off): the thread must go on waiting in its rounds, not spin
// on a device that answers every poll at once, and the host still gets "no key".
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/input_event.h"
#include "testagent/devices/input.h"
#include "tests/testagent/agent_test_util.h"

namespace {

TEST(FaultKeypadTest, AVanishedKeypadLeavesTheThreadWaitingInItsRounds) {
    TempRoot root;
    // The keypad's node becomes a socket this test listens on, so that it can hang up; its
    // name still comes from the simulator's sidecar.
    std::string node = root.host("/dev/input/event0");
    ASSERT_EQ(unlink(node.c_str()), 0);
    int listen_fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", node.c_str());
    ASSERT_EQ(bind(listen_fd, (struct sockaddr *)&addr, sizeof addr), 0);
    ASSERT_EQ(listen(listen_fd, 1), 0);

    inputSetWaitMs(100);
    ASSERT_EQ(inputOpen(), 0) << root.log();
    int device = accept(listen_fd, nullptr, nullptr);
    ASSERT_GE(device, 0);
    InputEvent key = key_event(KEY_VOLUMEUP, 1);
    ASSERT_EQ(write(device, &key, sizeof key), (ssize_t)sizeof key);
    KpdKeyInfo info;
    EXPECT_TRUE(wait_until([&] { return inputKPDGetKeyInfo(&info) == KEY_VOLUMEUP; }, 2000));

    close(device);  // the keypad is gone
    size_t before = root.log().size();
    usleep(500 * 1000);
    int rounds = count_of(root.log().substr(before), "KPD: key =");
    EXPECT_LE(rounds, 10) << "five rounds of 100 ms, give or take, not a spin";
    EXPECT_TRUE(wait_until([&] { return inputKPDGetKeyInfo(&info) == KPD_NO_KEY; }, 2000));
    inputClose();
    inputReset();
    close(listen_fd);
}

}  // namespace
