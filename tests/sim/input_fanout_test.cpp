// Several readers of one event device each get every report, as with evdev.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/device.h"
#include "sim/sim.h"
#include "tests/support/input_records.h"
#include "tests/support/temp_root.h"

namespace {

int key_presses(const std::vector<InputRecord> &records, int code) {
    int n = 0;
    for (const auto &r : records) n += r.type == EV_KEY && r.code == code && r.value == 1;
    return n;
}

}  // namespace

TEST(SimInputFanout, EveryReaderGetsEveryReport) {
    TempRoot root;
    // The reader that goes away without closing is a child forked before the server starts its
    // threads: a child of a threaded process may find a lock (the allocator's, say) held by a
    // thread it no longer has, and never return from its open.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    if (child == 0) {
        close(go[1]);
        char c;
        if (read(go[0], &c, 1) == 1) dev_open("/dev/input/event0", O_RDONLY);
        _exit(0);
    }
    close(go[0]);
    std::string error;
    SimServer *server = sim_serve_start(root.path(), &error);
    ASSERT_NE(server, nullptr) << error;

    // Pressed before anyone reads: waits in the node, and the first reader takes it over.
    ASSERT_EQ(sim_key(root.path(), "power", &error), 0) << error;
    int first = dev_open("/dev/input/event0", O_RDONLY | O_NONBLOCK);
    int second = dev_open("/dev/input/event0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(key_presses(read_input_records(first, 64, 200), KEY_POWER), 1);

    ASSERT_EQ(sim_key(root.path(), "volumedown", &error), 0) << error;
    EXPECT_EQ(key_presses(read_input_records(first, 64), KEY_VOLUMEDOWN), 1);
    EXPECT_EQ(key_presses(read_input_records(second, 64), KEY_VOLUMEDOWN), 1);

    // A reader whose program went away without closing is dropped at the next report.
    ASSERT_EQ(write(go[1], "o", 1), 1);
    close(go[1]);
    waitpid(child, nullptr, 0);
    ASSERT_EQ(sim_key(root.path(), "volumeup", &error), 0) << error;
    EXPECT_EQ(key_presses(read_input_records(second, 64), KEY_VOLUMEUP), 1);
    dev_close(first);
    dev_close(second);
    std::string readers = root.host("/sim/dev/input/event0/readers");
    EXPECT_EQ(system(("test -z \"$(ls " + readers + ")\"").c_str()), 0) << "stale readers left";
    sim_serve_stop(server);
}
