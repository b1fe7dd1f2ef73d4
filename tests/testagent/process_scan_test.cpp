// The process scan of a simulated handset's "/proc": processes found by any part of their
// status name line, and the entries that are not processes or cannot be read.
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "testagent/core/process_scan.h"
#include "tests/testagent/agent_test_util.h"

namespace {

TEST(ProcessScanTest, PidsAreFoundByAnyPartOfTheStatusNameLine) {
    TempRoot root;
    for (const char *dir : {"/proc/700", "/proc/.hidden", "/proc/self"})
        mkdir(root.host(dir).c_str(), 0755);
    root.write("/proc/700/status", "Name:\tsystem_server_helper\n");
    root.write("/proc/.hidden/status", "Name:\tghost\n");
    root.write("/proc/self/status", "Name:\tghost\n");
    mkdir(root.host("/proc/800").c_str(), 0755);  // a process whose status cannot be read
    root.write("/proc/900", "");                  // not a folder
    EXPECT_EQ(utilGetPidByName("mediaserver"), 106);
    int pid = utilGetPidByName("system_server");
    EXPECT_TRUE(pid == 512 || pid == 700) << pid;
    EXPECT_EQ(utilGetPidByName("server_helper"), 700);
    EXPECT_EQ(utilGetPidByName("ghost"), -1);
    EXPECT_NE(root.log().find("utilGetPidByName(): Error opening '/proc/800/status'"),
              std::string::npos);
}

}  // namespace
