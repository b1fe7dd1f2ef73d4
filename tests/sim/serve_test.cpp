// Serving a root: FIFOs held open (also ones made later), the pid file, the hardware that
// follows the programs' writes, and a prompt stop.
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/sim.h"
#include "tests/support/temp_root.h"

namespace {

// A writer that does not block opens a FIFO only while someone holds it for reading.
bool held(const std::string &fifo) {
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return false;
    close(fd);
    return true;
}

TEST(SimServe, HoldsEveryFifoWhileRunning) {
    TempRoot root;
    std::string event0 = root.host("/dev/input/event0");
    EXPECT_FALSE(held(event0));
    std::string error;
    SimServer *server = sim_serve_start(root.path(), &error);
    ASSERT_NE(server, nullptr) << error;
    EXPECT_TRUE(held(event0));
    EXPECT_TRUE(held(root.host("/dev/input/event2")));
    EXPECT_EQ(root.read("/sim/serve.pid"), std::to_string(getpid()) + "\n");

    // A device node that appears later (a driver loaded meanwhile) is held as well.
    std::string late = root.host("/dev/late_fifo");
    ASSERT_EQ(mkfifo(late.c_str(), 0666), 0);
    EXPECT_TRUE(wait_until([&] { return held(late); }, 2000));

    // Prompt: no service waits out a time-out of its own before it stops.
    auto start = std::chrono::steady_clock::now();
    sim_serve_stop(server);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(test_timeout_ms(1000)));
    EXPECT_FALSE(held(event0));
    EXPECT_EQ(access(root.host("/sim/serve.pid").c_str(), F_OK), -1);
}

TEST(SimServe, ARootIsServedOnce) {
    TempRoot root;
    std::string error;
    SimServer *server = sim_serve_start(root.path(), &error);
    ASSERT_NE(server, nullptr) << error;
    // A root being served is not rebuilt under the server's feet.
    EXPECT_EQ(sim_init_root(root.path(), sim_scenario_path("default"), &error), -1);
    EXPECT_NE(error.find("serving"), std::string::npos) << error;
    sim_serve_stop(server);
    EXPECT_EQ(sim_serve_start(root.path() + "/nowhere", &error), nullptr);
}

TEST(SimServe, ChargeCurrentFollowsTheChargeSwitch) {
    TempRoot root;
    std::string error;
    SimServer *server = sim_serve_start(root.path(), &error);
    ASSERT_NE(server, nullptr) << error;
    const char kCurrent[] = "/sys/class/power_supply/battery/real_time_current";
    // The agent writes the character and a zero byte into the switch.
    root.write("/sys/class/power_supply/battery/stop_charge", std::string("1\0", 2));
    EXPECT_TRUE(wait_until([&] { return root.read(kCurrent) == "0\n"; }, 2000));
    root.write("/sys/class/power_supply/battery/stop_charge", std::string("0\0", 2));
    EXPECT_TRUE(wait_until([&] { return root.read(kCurrent) == "450\n"; }, 2000));
    sim_serve_stop(server);
}

}  // namespace
