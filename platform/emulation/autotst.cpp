// Emulated kernel test driver requests for a root's "/dev/autotst".
//
// The driver's answers come from sidecar files in "/sim/dev/autotst/", read at each request:
//   i2c-BB-AA-RR   the register RR of device AA on bus BB (two hex digits each, lower case):
//                  "0x5a", or two bytes "0x5a 0x01"; a register without a file does not answer
//                  (EIO), as a device that gives no acknowledge
//   gpio-N         the level of GPIO N (decimal), 0 when absent; a level request writes it
//   gpio-N.dir     written by direction and release requests: "in", "out" or "released"
//   kpd-K          the GPIO number of key code K (decimal); an unknown key is EINVAL
//   fail-OP        when present, request OP fails with EIO (OP as in the record below)
// and the driver's side effects are written there too:
//   lcd_words      one line "0x%08x" per LCD controller word received
//   mipi           "on" or "off"
//   requests       one line per request: "OP REQUEST ARG", REQUEST as eight hex digits and ARG
//                  the argument's bytes in hex (structure requests) or "=0x%08lx" (value ones)
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/autotst_driver.h"
#include "platform/emulation/device_emulation.h"

namespace {

struct Op {
    unsigned long request;
    const char *name;
    size_t size;  // 0: the argument is a value
};

const Op kOps[] = {
    {AUTOTST_IOCTL_I2C_READ, "i2c_read", sizeof(AutotstI2CRequest)},
    {AUTOTST_IOCTL_GPIO_DIR, "gpio_dir", sizeof(AutotstGpioRequest)},
    {AUTOTST_IOCTL_GPIO_GET, "gpio_get", sizeof(AutotstGpioRequest)},
    {AUTOTST_IOCTL_GPIO_SET, "gpio_set", sizeof(AutotstGpioRequest)},
    {AUTOTST_IOCTL_GPIO_CLOSE, "gpio_close", sizeof(AutotstGpioRequest)},
    {AUTOTST_IOCTL_LCD_DATA, "lcd_data", 0},
    {AUTOTST_IOCTL_MIPI_ON, "mipi_on", 0},
    {AUTOTST_IOCTL_MIPI_OFF, "mipi_off", 0},
    {AUTOTST_IOCTL_KPD_INFO, "kpd_info", sizeof(AutotstKpdRequest)},
};

const Op *find_op(unsigned long request) {
    for (const auto &op : kOps)
        if (op.request == request) return &op;
    return nullptr;
}

// The request as it came: its argument's bytes in hex, or the value.
void record(const DevNode &node, const Op &op, const void *arg) {
    char head[64];
    snprintf(head, sizeof head, "%s %08lx ", op.name, op.request);
    std::string line = head;
    if (op.size == 0) {
        char value[32];
        snprintf(value, sizeof value, "=0x%08lx", (unsigned long)reinterpret_cast<uintptr_t>(arg));
        line += value;
    } else {
        const unsigned char *b = static_cast<const unsigned char *>(arg);
        for (size_t i = 0; i < op.size; i++) {
            char hex[3];
            snprintf(hex, sizeof hex, "%02x", b[i]);
            line += hex;
        }
    }
    node.append_line("requests", line);
}

int i2c_read(const DevNode &node, AutotstI2CRequest *req) {
    char name[32];
    snprintf(name, sizeof name, "i2c-%02x-%02x-%02x", req->bus, req->addr, req->reg);
    std::string text;
    if (!node.read_text(name, text)) return dev_fail(EIO);
    unsigned v0 = 0, v1 = 0;
    int n = sscanf(text.c_str(), "%i %i", &v0, &v1);
    if (n < 1) return dev_fail(EIO);
    req->data[0] = (uint8_t)v0;
    req->data[1] = (uint8_t)(n > 1 ? v1 : 0);
    return 0;
}

std::string gpio_file(const AutotstGpioRequest *req, const char *suffix = "") {
    return "gpio-" + std::to_string(req->gpio) + suffix;
}

int written(bool ok) {
    return ok ? 0 : dev_fail(EIO);
}

int answer(const DevNode &node, unsigned long request, void *arg) {
    const Op *op = find_op(request);
    if (!op) return dev_fail(ENOTTY);
    if (op->size && !arg) return dev_fail(EFAULT);
    record(node, *op, arg);
    if (node.exists(("fail-" + std::string(op->name)).c_str())) return dev_fail(EIO);
    auto *gpio = static_cast<AutotstGpioRequest *>(arg);
    unsigned long value = (unsigned long)reinterpret_cast<uintptr_t>(arg);
    switch (request) {
        case AUTOTST_IOCTL_I2C_READ:
            return i2c_read(node, static_cast<AutotstI2CRequest *>(arg));
        case AUTOTST_IOCTL_GPIO_DIR:
            return written(
                node.write_text(gpio_file(gpio, ".dir").c_str(), gpio->dir_out ? "out" : "in"));
        case AUTOTST_IOCTL_GPIO_GET:
            gpio->level = (uint8_t)node.read_long(gpio_file(gpio).c_str(), 0);
            return 0;
        case AUTOTST_IOCTL_GPIO_SET:
            return written(node.write_text(gpio_file(gpio).c_str(), std::to_string(gpio->level)));
        case AUTOTST_IOCTL_GPIO_CLOSE:
            return written(node.write_text(gpio_file(gpio, ".dir").c_str(), "released"));
        case AUTOTST_IOCTL_LCD_DATA: {
            char word[16];
            snprintf(word, sizeof word, "0x%08lx", value & 0xffffffffUL);
            node.append_line("lcd_words", word);
            return 0;
        }
        case AUTOTST_IOCTL_MIPI_ON:
        case AUTOTST_IOCTL_MIPI_OFF:
            return written(
                node.write_text("mipi", request == AUTOTST_IOCTL_MIPI_ON ? "on" : "off"));
        case AUTOTST_IOCTL_KPD_INFO: {
            auto *kpd = static_cast<AutotstKpdRequest *>(arg);
            long gio = node.read_long(("kpd-" + std::to_string(kpd->key)).c_str(), -1);
            if (gio < 0) return dev_fail(EINVAL);
            kpd->gio = (uint16_t)gio;
            return 0;
        }
    }
    return dev_fail(ENOTTY);
}

// Every request of the driver carries its type letter; the table above tells them apart.
const DevIoctlEmulation kAutotstEmulations[] = {
    {AUTOTST_IOC_TYPE << 8, DEV_IOC_TYPE_ONLY, AUTOTST_DEVICE_PATH, answer},
};

}  // namespace

DEV_IOCTL_EMULATIONS(kAutotstEmulations);
