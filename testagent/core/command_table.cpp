// The command table and the payload check that the dispatcher runs before a handler.
//
// The minimum of an action is what its handler reads: a byte the host left out would otherwise
// be taken from an earlier frame (or read as 0, which for the backlight means "off"). Actions
// that read only their action byte accept a payload of one byte, as stations send them.
#include "testagent/core/command_table.h"

#include <cctype>
#include <cstring>
#include <string>

#include "testagent/core/agent_log.h"
#include "testagent/handlers/handlers.h"

namespace {

// The handler and its name.
#define HANDLER(fn) fn, #fn

// Registered in ascending id order. Columns: id, handler, the bytes every frame needs, the
// offset of the action byte, the actions with the bytes each reads.
const TestCommand kTestCommands[] = {
    // version, log mirror on, off
    {0x00, HANDLER(testReserved), 1, 0, {{0x00, 1}, {0x01, 1}, {0x02, 1}}},
    // open, read the last key, close
    {0x01, HANDLER(testKPD), 1, 0, {{0x01, 1}, {0x02, 1}, {0x03, 1}}},
    // send a data word (bytes 1 to 3), nothing, MIPI on, MIPI off
    {0x02, HANDLER(testLCD), 1, 0, {{0x01, 4}, {0x02, 1}, {0x11, 1}, {0x12, 1}}},
    // enter the test mode, capture, leave it, select the sensor (byte 1)
    {0x05, HANDLER(testmipiCamParal), 1, 0, {{0x01, 1}, {0x02, 1}, {0x03, 1}, {0x04, 2}}},
    {0x06, HANDLER(testmipiCamParal), 1, 0, {{0x01, 1}, {0x02, 1}, {0x03, 1}, {0x04, 2}}},
    // read (pin, selector), write (pin, level), release (pin)
    {0x07, HANDLER(testGpio), 1, 0, {{0x00, 3}, {0x01, 3}, {0x02, 2}}},
    // byte 0 is only logged
    {0x08, HANDLER(testTCard), 1, NO_ACTION_BYTE, {}},
    // the slot
    {0x09, HANDLER(testSIM), 1, NO_ACTION_BYTE, {}},
    // byte 0 the microphone; open, query, read (piece index), close
    {0x0A, HANDLER(testAudioIN), 2, 1, {{0x01, 2}, {0x02, 2}, {0x03, 3}, {0x04, 2}}},
    // byte 0 the route; tone (channels), PCM (channels, then the samples, maybe none), stop
    {0x0B, HANDLER(testAudioOUT), 2, 1, {{0x01, 3}, {0x02, 3}, {0x03, 2}}},
    // LCD and key backlights (brightness), vibrator (seconds), flash (value), headset state
    {0x0C, HANDLER(testLKBV), 1, 0, {{0x00, 2}, {0x02, 2}, {0x03, 2}, {0x04, 2}, {0x06, 1}}},
    // play (frequency in bytes 1 to 3), stop
    {0x0D, HANDLER(testFM), 1, 0, {{0x01, 4}, {0x02, 1}}},
    // on, search, fetch, off
    {0x0F, HANDLER(testBT), 1, 0, {{0x01, 1}, {0x02, 1}, {0x03, 1}, {0x04, 1}}},
    // open, scan, fetch the addresses, close, fetch them with their levels
    {0x10, HANDLER(testWIFI), 1, 0, {{0x01, 1}, {0x02, 1}, {0x03, 1}, {0x04, 1}, {0x05, 1}}},
    // address, register, bus, ack
    {0x11, HANDLER(testIIC), 4, NO_ACTION_BYTE, {}},
    // charge on, status, charge off
    {0x12, HANDLER(testCharger), 1, 0, {{0x01, 1}, {0x02, 1}, {0x03, 1}}},
    // the sensor type
    {0x15, HANDLER(testSensor), 1, NO_ACTION_BYTE, {}},
    // open, start, satellites in view, stop
    {0x16, HANDLER(testGps), 1, 0, {{0x01, 1}, {0x02, 1}, {0x03, 1}, {0x04, 1}}},
    // the serial number and the IMEI; no payload
    {0x17, HANDLER(testIdentity), 0, NO_ACTION_BYTE, {}},
};

#undef HANDLER

const TestAction *find_action(const TestCommand &c, uint8_t value) {
    for (const TestAction &a : c.actions)
        if (a.min_payload > 0 && a.value == value) return &a;
    return nullptr;
}

// What a command drives, for its log lines: "gpio" of testGpio, as testGpio's own line says
// "invalid gpio data[0]".
std::string subject_of(const TestCommand &c) {
    std::string word = strncmp(c.name, "test", 4) == 0 ? c.name + 4 : c.name;
    for (char &ch : word) ch = (char)tolower((unsigned char)ch);
    return word;
}

int too_short(const TestCommand &c, int data_len, int need) {
    agentLog(AGENT_LOG_ERROR, c.name, "payload too short: %d bytes, need %d\n", data_len, need);
    return -1;
}

}  // namespace

TestCommandList testCommands() {
    return {kTestCommands, sizeof kTestCommands / sizeof kTestCommands[0]};
}

void testRegisterCommands() {
    testClearFun();
    for (const TestCommand &c : testCommands()) testRegisterFun(c.cmd, c.fn);
}

const TestCommand *testFindCommand(unsigned int cmd, TestHandler fn) {
    for (const TestCommand &c : testCommands())
        if (c.cmd == cmd && c.fn == fn) return &c;
    return nullptr;
}

int testCheckPayload(const TestCommand &c, const uint8_t *data, int data_len) {
    if (data_len < c.min_payload) return too_short(c, data_len, c.min_payload);
    if (c.action_at == NO_ACTION_BYTE) return 0;
    uint8_t value = data[c.action_at];
    const TestAction *a = find_action(c, value);
    if (!a) {
        agentLog(AGENT_LOG_ERROR, c.name, "invalid %s data[%d]: 0x%02x\n", subject_of(c).c_str(),
                 c.action_at, value);
        return -1;
    }
    return data_len >= a->min_payload ? 0 : too_short(c, data_len, a->min_payload);
}
