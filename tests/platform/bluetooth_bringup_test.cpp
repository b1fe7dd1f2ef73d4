// Loading the Bluetooth stack from the simulated "bluetooth" module of a fresh root: the
// operation table of a present chip, and the failures that leave nothing to call.
#include <cerrno>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/hw/bluetooth_bringup.h"
#include "tests/support/temp_root.h"

namespace {

TEST(BluetoothBringUp, APresentChipHandsOutTheStacksTable) {
    TempRoot root;
    BtStack stack;
    ASSERT_EQ(bt_stack_load(&stack), 0);
    ASSERT_NE(stack.device, nullptr);
    ASSERT_NE(stack.iface, nullptr);
    EXPECT_EQ(stack.iface, stack.device->get_bluetooth_interface());
    EXPECT_NE(stack.iface->init, nullptr);
    EXPECT_NE(stack.iface->enable, nullptr);
}

TEST(BluetoothBringUp, FailuresAreTheirStatusWithNothingToCall) {
    TempRoot root;
    const struct {
        const char *what;
        void (*make)(const TempRoot &);
        int status;
    } cases[] = {
        {"no chip",
         [](const TempRoot &r) { r.write("/sim/bluetooth.json", "{\"present\": false}\n"); },
         -ENODEV},
        {"no module",
         [](const TempRoot &r) { unlink(r.host("/system/lib/hw/bluetooth.default.so").c_str()); },
         -ENOENT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.make(root);
        BtStack stack = {reinterpret_cast<bluetooth_device_t *>(1), nullptr};
        EXPECT_EQ(bt_stack_load(&stack), c.status);
        EXPECT_EQ(stack.device, nullptr);
        EXPECT_EQ(stack.iface, nullptr);
    }
}

}  // namespace
