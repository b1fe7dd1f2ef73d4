/*
 * Runs power-off, wake lock and kernel module calls against a temporary root and checks the files
 * they leave there. Each test makes its own TempRoot first, since the handset paths used later
 * resolve inside it. The calls report failure by return value, and the module tests also read
 * errno right after the failing call.
 */
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/kernel_module.h"
#include "platform/power.h"
#include "tests/support/temp_root.h"

TEST(Power, PowerOffIsRecordedAndHarmless) {
    TempRoot root{TempRoot::bare()};
    EXPECT_EQ(power_off(), 0);
    EXPECT_EQ(root.read("/sim/power/state"), "off\n");
    // Still here: the host did not go down.
}

TEST(Power, WakeLocksAreListedWhileHeld) {
    TempRoot root{TempRoot::bare()};
    root.write("/sys/power/wake_lock", "");
    root.write("/sys/power/wake_unlock", "");
    ASSERT_EQ(acquire_wake_lock(PARTIAL_WAKE_LOCK, "wl_autotest"), 0);
    EXPECT_EQ(root.read("/sys/power/wake_lock"), "wl_autotest");
    EXPECT_EQ(access(root.host("/sim/power/wake_locks/wl_autotest").c_str(), F_OK), 0);
    ASSERT_EQ(release_wake_lock("wl_autotest"), 0);
    EXPECT_NE(access(root.host("/sim/power/wake_locks/wl_autotest").c_str(), F_OK), 0);
    // The lock name becomes a file name under /sim/power/wake_locks, so one with a path in it is
    // refused.
    EXPECT_EQ(acquire_wake_lock(PARTIAL_WAKE_LOCK, "../escape"), -1);
}

TEST(KernelModule, InsertionAndRemovalAreRecordedWithKernelResults) {
    TempRoot root{TempRoot::bare()};
    // The literal is split because \x7f would otherwise take the E as another hex digit. The
    // explicit length keeps the embedded NULs: 4 + 1 + 4 + 1 + 12 = 22 bytes, ending right after
    // "autotst".
    root.write("/system/lib/modules/autotst.ko", std::string("\x7f"
                                                             "ELF\0junk\0name=autotst\0",
                                                             22));
    root.write("/sim/module_hooks/autotst.load",
               "#!/bin/sh\ntouch \"$HANDSET_ROOT/dev/autotst\"\n");
    chmod(root.host("/sim/module_hooks/autotst.load").c_str(), 0755);
    root.mkdirs("/dev");

    unsigned size = 0;
    void *image = load_file("/system/lib/modules/autotst.ko", &size);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(size, 22u);
    ASSERT_EQ(kmod_init_module(image, size, "debug=1"), 0);
    EXPECT_EQ(root.read("/sim/modules/autotst"), "debug=1\n");
    EXPECT_EQ(access(root.host("/dev/autotst").c_str(), F_OK), 0);  // the hook ran
    // The module is still recorded from the first insertion, so the same image is refused.
    EXPECT_EQ(kmod_init_module(image, size, ""), -1);
    EXPECT_EQ(errno, EEXIST);
    free(image);

    EXPECT_EQ(kmod_delete_module("autotst", 0), 0);
    EXPECT_EQ(kmod_delete_module("autotst", 0), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(kmod_init_module("no module info", 14, ""), -1);
    EXPECT_EQ(errno, ENOEXEC);
    EXPECT_EQ(load_file("/system/lib/modules/missing.ko", &size), nullptr);
}
