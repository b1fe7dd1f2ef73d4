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

#include "platform/emulation/device_emulation.h"
#include "platform/paths.h"

namespace {

struct Op {
    unsigned long request;
    const char *name;
    size_t size;  // 0: the argument is a value
};

const Op kOps[] = {
    {0xC01A4100UL, "i2c_read", 26}, {0xC0084110UL, "gpio_dir", 8},   {0xC0084111UL, "gpio_get", 8},
    {0x40084112UL, "gpio_set", 8},  {0x40084113UL, "gpio_close", 8}, {0x40044130UL, "lcd_data", 0},
    {0x40044131UL, "mipi_on", 0},   {0x40044132UL, "mipi_off", 0},   {0xC0084140UL, "kpd_info", 8},
};

const Op *find_op(unsigned long request) {
    for (const auto &op : kOps)
        if (op.request == request) return &op;
    return nullptr;
}

void append(const DevNode &node, const char *name, const std::string &line) {
    handset_mkdirs(node.sidecar.c_str());
    FILE *f = handset_fopen((node.sidecar + "/" + name).c_str(), "a");
    if (!f) return;
    fputs((line + "\n").c_str(), f);  // one write per line: concurrent requests never mix
    fclose(f);
}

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
    append(node, "requests", line);
}

unsigned u16_at(const unsigned char *b, size_t off) {
    return b[off] | (b[off + 1] << 8);
}

int fail(int err) {
    errno = err;
    return -1;
}

int i2c_read(const DevNode &node, unsigned char *b) {
    char name[32];
    snprintf(name, sizeof name, "i2c-%02x-%02x-%02x", b[0], u16_at(b, 2), u16_at(b, 4));
    std::string text;
    if (!node.read_text(name, text)) return fail(EIO);
    unsigned v0 = 0, v1 = 0;
    int n = sscanf(text.c_str(), "%i %i", &v0, &v1);
    if (n < 1) return fail(EIO);
    b[10] = (unsigned char)v0;
    b[11] = (unsigned char)(n > 1 ? v1 : 0);
    return 0;
}

std::string gpio_file(const unsigned char *b, const char *suffix = "") {
    return "gpio-" + std::to_string(u16_at(b, 0)) + suffix;
}

int answer(const DevNode &node, unsigned long request, void *arg) {
    const Op *op = find_op(request);
    if (!op) return fail(ENOTTY);
    if (op->size && !arg) return fail(EFAULT);
    record(node, *op, arg);
    if (node.exists(("fail-" + std::string(op->name)).c_str())) return fail(EIO);
    unsigned char *b = static_cast<unsigned char *>(arg);
    unsigned long value = (unsigned long)reinterpret_cast<uintptr_t>(arg);
    switch (request) {
        case 0xC01A4100UL:
            return i2c_read(node, b);
        case 0xC0084110UL:
            return node.write_text(gpio_file(b, ".dir").c_str(), b[4] ? "out" : "in") ? 0
                                                                                      : fail(EIO);
        case 0xC0084111UL:
            b[3] = (unsigned char)node.read_long(gpio_file(b).c_str(), 0);
            return 0;
        case 0x40084112UL:
            return node.write_text(gpio_file(b).c_str(), std::to_string(b[3])) ? 0 : fail(EIO);
        case 0x40084113UL:
            return node.write_text(gpio_file(b, ".dir").c_str(), "released") ? 0 : fail(EIO);
        case 0x40044130UL: {
            char word[16];
            snprintf(word, sizeof word, "0x%08lx", value & 0xffffffffUL);
            append(node, "lcd_words", word);
            return 0;
        }
        case 0x40044131UL:
        case 0x40044132UL:
            return node.write_text("mipi", request == 0x40044131UL ? "on" : "off") ? 0 : fail(EIO);
        case 0xC0084140UL: {
            long gio = node.read_long(("kpd-" + std::to_string(u16_at(b, 0))).c_str(), -1);
            if (gio < 0) return fail(EINVAL);
            b[6] = (unsigned char)(gio & 0xff);
            b[7] = (unsigned char)((gio >> 8) & 0xff);
            return 0;
        }
    }
    return fail(ENOTTY);
}

// The driver's requests all carry type 'A'; the table above tells them apart.
const DevIoctlEmulation kAutotstEmulations[] = {
    {0x00004100UL, 0x0000ff00UL, "/dev/autotst", answer},
};

}  // namespace

DEV_IOCTL_EMULATIONS(kAutotstEmulations);
