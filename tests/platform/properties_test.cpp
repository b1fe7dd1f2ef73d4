#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/properties.h"
#include "tests/support/temp_root.h"

TEST(Properties, GetSetAndDefaults) {
    TempRoot root{TempRoot::bare()};
    char v[PROPERTY_VALUE_MAX];
    EXPECT_EQ(property_get("ro.modem.w.count", v, "2"), 1);
    EXPECT_STREQ(v, "2");
    EXPECT_EQ(property_get("ro.modem.w.count", v, nullptr), 0);
    EXPECT_STREQ(v, "");
    ASSERT_EQ(property_set("ro.modem.w.count", "1"), 0);
    EXPECT_EQ(property_get("ro.modem.w.count", v, "2"), 1);
    EXPECT_STREQ(v, "1");
    EXPECT_EQ(property_set("a.key", std::string(PROPERTY_VALUE_MAX, 'x').c_str()), -1);
    EXPECT_EQ(property_set("bad=key", "1"), -1);
    EXPECT_EQ(property_set("a.key", "two\nlines"), -1);
}

TEST(Properties, ServiceControlMovesInitState) {
    TempRoot root{TempRoot::bare()};
    char v[PROPERTY_VALUE_MAX];
    ASSERT_EQ(property_set("ctl.start", "zygote"), 0);
    property_get("init.svc.zygote", v, "");
    EXPECT_STREQ(v, "running");
    ASSERT_EQ(property_set("ctl.stop", "zygote"), 0);
    property_get("init.svc.zygote", v, "");
    EXPECT_STREQ(v, "stopped");
    EXPECT_EQ(root.read("/sim/services/zygote"), "stopped\n");
    // ctl.* is a request to init, never a property of its own
    EXPECT_EQ(property_get("ctl.stop", v, nullptr), 0);

    // A service marked stuck never changes state.
    ASSERT_EQ(property_set("init.svc.netd", "running"), 0);
    root.write("/sim/services/netd.stuck", "");
    ASSERT_EQ(property_set("ctl.stop", "netd"), 0);
    property_get("init.svc.netd", v, "");
    EXPECT_STREQ(v, "running");
}

TEST(Properties, ConcurrentProcessesLoseNoUpdate) {
    TempRoot root{TempRoot::bare()};
    const int kProcs = 4, kKeys = 25;
    pid_t pids[kProcs];
    for (int p = 0; p < kProcs; p++) {
        pids[p] = fork();
        if (pids[p] == 0) {
            for (int k = 0; k < kKeys; k++)
                property_set(("t." + std::to_string(p) + "." + std::to_string(k)).c_str(), "v");
            _exit(0);
        }
    }
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    char v[PROPERTY_VALUE_MAX];
    int found = 0;
    for (int p = 0; p < kProcs; p++)
        for (int k = 0; k < kKeys; k++)
            found += property_get(("t." + std::to_string(p) + "." + std::to_string(k)).c_str(), v,
                                  nullptr) == 1;
    EXPECT_EQ(found, kProcs * kKeys);
}
