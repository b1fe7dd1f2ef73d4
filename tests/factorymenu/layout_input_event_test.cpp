// Input records as the handset's kernel writes them, spelled out byte by byte: 16 bytes each
// (32-bit seconds and microseconds, 16-bit type and code, signed 32-bit value, little-endian),
// read back to back by the menu's input code with nothing lost, shifted or left over. On the
// handset's 32-bit ARM the kernel's own record is those 16 bytes too.
#include <cstdint>
#include <linux/input.h>
#include <string>

#include "tests/factorymenu/input_test_fixture.h"

namespace {

struct Record {
    uint32_t sec, usec;
    uint16_t type, code;
    int32_t value;
};

std::string le_bytes(uint32_t v, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += (char)(v >> (8 * i));
    return out;
}

std::string wire(const Record &r) {
    return le_bytes(r.sec, 4) + le_bytes(r.usec, 4) + le_bytes(r.type, 2) + le_bytes(r.code, 2) +
           le_bytes((uint32_t)r.value, 4);
}

class LayoutInputEvent : public InputTest {};

TEST_F(LayoutInputEvent, SixteenByteRecordsAreReadBackToBack) {
    const Record records[] = {
        {0x12345678, 999999, EV_KEY, KEY_POWER, 1},
        {0x12345678, 999999, EV_SYN, SYN_REPORT, 0},
        {0x89ABCDEF, 7, EV_ABS, ABS_MT_POSITION_X, -3},
        {0xFFFFFFFF, 0, EV_KEY, KEY_VOLUMEDOWN, 0},
    };
    std::string bytes;
    for (const Record &r : records) bytes += wire(r);
    ASSERT_EQ(bytes.size(), 64u);

    root.make_input(0, "keys");
    open_devices();
    root.send_bytes(0, bytes.data(), bytes.size());
    for (const Record &r : records) {
        InputEvent ev{};
        ASSERT_GE(input_get_event(&ev, 1), 0);
        EXPECT_EQ(ev.sec, r.sec);
        EXPECT_EQ(ev.usec, r.usec);
        EXPECT_EQ(ev.type, r.type);
        EXPECT_EQ(ev.code, r.code);
        EXPECT_EQ(ev.value, r.value);
    }
    InputEvent rest{};
    EXPECT_EQ(input_get_event(&rest, 1), -1) << "bytes left over after four records";

#if UINTPTR_MAX == 0xFFFFFFFFu
    EXPECT_EQ(sizeof(struct input_event), 16u) << "the handset kernel's record, read as it is";
#endif
}

TEST_F(LayoutInputEvent, APressInRawBytesReachesTheKeyQueue) {
    root.make_input(0, "keys");
    open_devices();
    std::string bytes = wire({1, 2, EV_KEY, KEY_MENU, 1}) + wire({1, 2, EV_SYN, SYN_REPORT, 0}) +
                        wire({1, 3, EV_KEY, KEY_MENU, 0}) + wire({1, 3, EV_SYN, SYN_REPORT, 0});
    root.send_bytes(0, bytes.data(), bytes.size());
    pump();
    EXPECT_EQ(take_keys(), std::vector<int>{KEY_MENU});
}

}  // namespace
