#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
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

namespace {

std::string prop(const char *key) {
    char v[PROPERTY_VALUE_MAX];
    property_get(key, v, "unset");
    return v;
}

}  // namespace

// A lookup keeps the store open; whatever another writer does to the file in between must still
// be seen by the very next lookup.
TEST(Properties, LookupSeesEveryChangeOfTheStore) {
    TempRoot root{TempRoot::bare()};
    ASSERT_EQ(property_set("ro.build.version.release", "4.4.2"), 0);
    EXPECT_EQ(prop("ro.build.version.release"), "4.4.2");

    // Rewritten in place by another program.
    root.write("/sim/properties", "ro.build.version.release=4.4.4\n");
    EXPECT_EQ(prop("ro.build.version.release"), "4.4.4");

    // Replaced by a new file renamed over it, as the simulator writes the store.
    root.write("/sim/properties.new", "ro.build.version.release=5.0\n");
    ASSERT_EQ(
        rename(root.host("/sim/properties.new").c_str(), root.host("/sim/properties").c_str()), 0);
    EXPECT_EQ(prop("ro.build.version.release"), "5.0");

    // Removed: unset, and the next update makes a new store that lookups read.
    ASSERT_EQ(unlink(root.host("/sim/properties").c_str()), 0);
    EXPECT_EQ(prop("ro.build.version.release"), "unset");
    ASSERT_EQ(property_set("ro.build.version.release", "6.0"), 0);
    EXPECT_EQ(prop("ro.build.version.release"), "6.0");

    // An update by another process.
    pid_t pid = fork();
    if (pid == 0) _exit(property_set("ro.build.version.release", "7.1") == 0 ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(prop("ro.build.version.release"), "7.1");
}

TEST(Properties, EachRootIsReadFromItsOwnStore) {
    TempRoot first{TempRoot::bare()};
    ASSERT_EQ(property_set("ro.hardware", "first"), 0);
    EXPECT_EQ(prop("ro.hardware"), "first");
    {
        TempRoot second{TempRoot::bare()};
        EXPECT_EQ(prop("ro.hardware"), "unset");
        ASSERT_EQ(property_set("ro.hardware", "second"), 0);
        EXPECT_EQ(prop("ro.hardware"), "second");
        setenv("HANDSET_ROOT", first.path().c_str(), 1);
        EXPECT_EQ(prop("ro.hardware"), "first");
        setenv("HANDSET_ROOT", second.path().c_str(), 1);
        EXPECT_EQ(prop("ro.hardware"), "second");
    }
    unsetenv("HANDSET_ROOT");
    EXPECT_EQ(prop("ro.hardware"), "unset");  // no root: no store at all
}

// Processes forked after a lookup read while another one rewrites the store: each must hold its
// own shared lock, so no reader ever sees the store half written (empty, so the default).
TEST(Properties, ForkedReadersNeverSeeAHalfWrittenStore) {
    TempRoot root{TempRoot::bare()};
    for (int k = 0; k < 20; k++)
        ASSERT_EQ(property_set(("pad." + std::to_string(k)).c_str(), "some value"), 0);
    ASSERT_EQ(property_set("t.key", "a"), 0);
    ASSERT_EQ(prop("t.key"), "a");  // the parent's store is open before it forks

    const int kReaders = 3, kReads = 3000, kWrites = 600;
    std::vector<pid_t> pids;
    pid_t writer = fork();
    if (writer == 0) {
        for (int i = 0; i < kWrites; i++)
            if (property_set("t.key", i % 2 ? "a" : "bbbbbbbb") != 0) _exit(1);
        _exit(0);
    }
    pids.push_back(writer);
    for (int r = 0; r < kReaders; r++) {
        pid_t pid = fork();
        if (pid == 0) {
            for (int i = 0; i < kReads; i++) {
                std::string v = prop("t.key");
                if (v != "a" && v != "bbbbbbbb") _exit(2);
            }
            _exit(0);
        }
        pids.push_back(pid);
    }
    int torn_in_parent = 0;
    for (int i = 0; i < kReads; i++) {
        std::string v = prop("t.key");
        torn_in_parent += v != "a" && v != "bbbbbbbb";
    }
    EXPECT_EQ(torn_in_parent, 0);
    for (pid_t pid : pids) {
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "process " << pid << " ended with status " << status;
    }
}
