// Loading the Bluetooth stack: see bluetooth_bringup.h. A module or device that lacks an entry
// the programs call is a failure to report, not a call through an empty pointer.
#include "platform/hw/bluetooth_bringup.h"

#include <cerrno>

#include "platform/hw_module.h"

int bt_stack_load(BtStack *stack) {
    *stack = BtStack{nullptr, nullptr};
    const hw_module_t *module = nullptr;
    int err = hw_get_module(BT_HARDWARE_MODULE_ID, &module);
    if (err != 0) return err;
    if (!module->methods || !module->methods->open) return -EINVAL;
    hw_device_t *device = nullptr;
    err = module->methods->open(module, BT_STACK_MODULE_ID, &device);
    if (err != 0) return err;
    if (!device) return -ENODEV;
    auto *bt = reinterpret_cast<bluetooth_device_t *>(device);
    const bt_interface_t *iface =
        bt->get_bluetooth_interface ? bt->get_bluetooth_interface() : nullptr;
    if (!iface) return -ENODEV;
    *stack = BtStack{bt, iface};
    return 0;
}
