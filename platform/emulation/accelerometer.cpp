// Emulated accelerometer driver requests for a root's "/dev/mxc622x".
//
// The readings come from sidecar files in "/sim/dev/mxc622x/", read at each request: "x", "y"
// and "z" (signed whole numbers, about 1000 for 1 g), "info" (the device information text,
// cut to 31 bytes) and, when present, "fail-enable", "fail-read" or "fail-info", which make
// that request fail with EIO. An enable request writes its argument into "enable".
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/accel_driver.h"
#include "platform/emulation/device_emulation.h"

namespace {

int answer(const DevNode &node, unsigned long request, void *arg) {
    if (!arg) return dev_fail(EFAULT);
    switch (request) {
        case GSENSOR_IOCTL_ENABLE: {
            if (node.exists("fail-enable")) return dev_fail(EIO);
            int32_t on = *static_cast<const int32_t *>(arg);
            return node.write_text("enable", std::to_string(on)) ? 0 : dev_fail(EIO);
        }
        case GSENSOR_IOCTL_GET_XYZ: {
            if (node.exists("fail-read")) return dev_fail(EIO);
            int32_t *xyz = static_cast<int32_t *>(arg);
            xyz[0] = (int32_t)node.read_long("x", 0);
            xyz[1] = (int32_t)node.read_long("y", 0);
            xyz[2] = (int32_t)node.read_long("z", 0);
            return 0;
        }
        case GSENSOR_IOCTL_GET_INFO: {
            if (node.exists("fail-info")) return dev_fail(EIO);
            std::string info;
            node.read_text("info", info);
            char *out = static_cast<char *>(arg);
            const size_t room = GSENSOR_INFO_SIZE - 1;  // and the terminating zero
            memset(out, 0, GSENSOR_INFO_SIZE);
            memcpy(out, info.data(), info.size() < room ? info.size() : room);
            return 0;
        }
    }
    return dev_fail(ENOTTY);
}

// Every request of the driver carries its type letter; answer() tells them apart.
const DevIoctlEmulation kAccelEmulations[] = {
    {GSENSOR_IOC_TYPE << 8, DEV_IOC_TYPE_ONLY, "/dev/mxc622x", answer},
};

}  // namespace

DEV_IOCTL_EMULATIONS(kAccelEmulations);
