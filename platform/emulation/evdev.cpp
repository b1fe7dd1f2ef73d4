// Emulated evdev queries for a root's "/dev/input/event*" FIFOs: the device name from the
// sidecar "name", absolute axis information from "abs_<axis>" ("value min max fuzz flat
// resolution"), and the supported key codes from "keys" (codes separated by spaces).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/input.h>
#include <sstream>

#include "platform/emulation/device_emulation.h"

namespace {

int get_name(const DevNode &node, unsigned long request, void *arg) {
    std::string name;
    if (!node.read_text("name", name)) {
        errno = ENOENT;
        return -1;
    }
    size_t len = _IOC_SIZE(request);
    if (len == 0) return 0;
    size_t n = name.size() + 1 < len ? name.size() + 1 : len;
    memcpy(arg, name.c_str(), n);
    static_cast<char *>(arg)[n - 1] = '\0';
    return (int)n;
}

int get_abs(const DevNode &node, unsigned long request, void *arg) {
    char file[16];
    snprintf(file, sizeof file, "abs_%u", (unsigned)(_IOC_NR(request) - _IOC_NR(EVIOCGABS(0))));
    std::string text;
    if (!node.read_text(file, text)) {
        errno = EINVAL;
        return -1;
    }
    int v[6] = {0, 0, 0, 0, 0, 0};
    std::istringstream in(text);
    for (int &x : v) in >> x;
    input_absinfo info;
    info.value = v[0];
    info.minimum = v[1];
    info.maximum = v[2];
    info.fuzz = v[3];
    info.flat = v[4];
    info.resolution = v[5];
    memcpy(arg, &info, sizeof info < _IOC_SIZE(request) ? sizeof info : _IOC_SIZE(request));
    return 0;
}

// EVIOCGBIT(EV_KEY, len): the key bitmap from "keys".
int get_key_bits(const DevNode &node, unsigned long request, void *arg) {
    size_t len = _IOC_SIZE(request);
    memset(arg, 0, len);
    std::string text;
    if (!node.read_text("keys", text)) return (int)len;
    std::istringstream in(text);
    unsigned code;
    unsigned char *bits = static_cast<unsigned char *>(arg);
    while (in >> code)
        if (code / 8 < len) bits[code / 8] |= (unsigned char)(1u << (code % 8));
    return (int)len;
}

const DevIoctlEmulation kEvdevEmulations[] = {
    {EVIOCGNAME(0), DEV_IOC_IGNORE_SIZE, "/dev/input/", get_name},
    {EVIOCGABS(0), ~(unsigned long)ABS_MAX, "/dev/input/", get_abs},  // any axis
    {EVIOCGBIT(EV_KEY, 0), DEV_IOC_IGNORE_SIZE, "/dev/input/", get_key_bits},
};

}  // namespace

DEV_IOCTL_EMULATIONS(kEvdevEmulations);
