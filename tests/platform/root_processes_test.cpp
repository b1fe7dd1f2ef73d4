// The root's own processes, stopped by the real programs where the tests run them: in a PID
// namespace of their own whose /proc is still the machine's, so that /proc/PID of one of
// their pids shows some other process of the machine.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

TEST(RootProcesses, TheAgentStopsASupplicantThatIgnoresTerminate) {
    if (!*STATION_BIN) GTEST_SKIP() << "a build without the station";
    if (!sandbox_available()) GTEST_SKIP() << "no PID namespaces on this machine";
    TempRoot root;
    root.write("/sim/wifi.json", "{\"ignore_terminate\": true}\n");
    ChildProcess agent({TESTAGENT_BIN});
    for (const char *op : {"open", "close"}) {
        ChildProcess station({STATION_BIN, "--root", root.path(), "--timeout", "10", "wifi", op});
        EXPECT_EQ(station.wait(20000), 0) << op << ": " << station.errors();
    }
    const std::string socket_file = root.host("/data/misc/wifi/sockets/wlan0");
    EXPECT_TRUE(wait_until([&] { return access(socket_file.c_str(), F_OK) != 0; }))
        << "the supplicant still serves\n"
        << root.log();
    agent.stop(50);
}

}  // namespace
