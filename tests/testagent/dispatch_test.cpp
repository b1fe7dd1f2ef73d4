// Command frames: registration, dispatch by sub-command, and the frames that must not reach a
// handler: headers too short, ids out of range, and payloads that name no action of the
// agent's handler or lack bytes that action reads.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "testagent/core/dispatch.h"
#include "testagent/devices/driver.h"
#include "tests/testagent/agent_test_util.h"

namespace {

// One record of what the handler was last given. recording_handler fills it, the tests push a
// frame through test_DoTest and then compare, so a count of 0 shows that the frame was stopped on
// the way. It is shared by the whole file and outlives a single test, so it has to be set back to
// Call() before a count is taken from zero.
struct Call {
    int count = 0;
    std::vector<uint8_t> payload;
    int data_len = 0;
    int rsp_size = 0;
};
Call s_call;

// Returns 1 so that an answer from the handler can be told from the dispatcher's own -1. It writes
// one byte without looking at rsp_size, so the buffer must hold at least one.
int recording_handler(const uint8_t *data, int data_len, uint8_t *rsp, int rsp_size) {
    s_call.count++;
    s_call.data_len = data_len;
    s_call.rsp_size = rsp_size;
    // A negative length would put the end of the range before its start, so it is copied as an
    // empty payload, while data_len above keeps the number as it came.
    s_call.payload.assign(data, data + (data_len > 0 ? data_len : 0));
    rsp[0] = 0xAB;
    return 1;
}

class DispatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The handler table outlives a test: the registration test below puts a handler at id 2
        // and does not take it out, and its last check needs that slot empty when it starts.
        testClearFun();
        s_call = Call();
        // 0x00 and 0x1F (31) are the two ends of the valid range. 0x02 and 0x03 must stay out of
        // this list: tests below need the first as a free slot and the second as a valid id
        // without a handler.
        for (unsigned id : {0x00u, 0x05u, 0x06u, 0x1Fu}) testRegisterFun(id, recording_handler);
    }
    int dispatch(const std::vector<uint8_t> &frame) {
        return test_DoTest(frame.data(), (int)frame.size(), rsp, sizeof rsp);
    }
    TempRoot root;
    uint8_t rsp[2048] = {};
};

TEST_F(DispatchTest, EmptyPayloadFrameReachesItsHandler) {
    // Bytes 4 and 5 carry the length, low byte first, here 8 for a bare header; byte 6 is the type
    // and byte 7 the sub-command. Eight bytes received less the 8 of the header leave a payload of
    // 0.
    EXPECT_EQ(dispatch({0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x38, 0x00}), 1);
    EXPECT_EQ(s_call.count, 1);
    EXPECT_EQ(s_call.data_len, 0);
    EXPECT_EQ(s_call.rsp_size, 2048);
    EXPECT_EQ(rsp[0], 0xAB);
    EXPECT_EQ(count_of(root.log(), "Asserted"), 0);
    EXPECT_NE(root.log().find("test_DoTest(): test_DoTest dh->len=8,req_len=8"), std::string::npos);
}

TEST_F(DispatchTest, OddHeadersAreLoggedButStillDispatched) {
    // The payload length comes from the bytes received, not from the header. The second frame
    // claims 0x100 (256) bytes but is 12 long, so the handler gets 12 - 8 = 4; going by the header
    // would give it 248.
    const struct {
        const char *what;
        std::vector<uint8_t> frame;
        int data_len;
    } cases[] = {
        {"type 0x39", agent_frame(0x00, {1, 2}, 0x39), 2},
        {"len 0x100 with 12 bytes", agent_frame(0x00, {1, 2, 3, 4}, 0x38, 0x100), 4},
    };
    for (const auto &c : cases) {
        s_call = Call();
        // The log keeps growing over the cases, so each is measured against the count before it:
        // one odd field, one more "Asserted" line.
        int asserts = count_of(root.log(), "Asserted");
        EXPECT_EQ(dispatch(c.frame), 1) << c.what;
        EXPECT_EQ(s_call.count, 1) << c.what;
        EXPECT_EQ(s_call.data_len, c.data_len) << c.what;
        EXPECT_EQ(count_of(root.log(), "Asserted"), asserts + 1) << c.what;
    }
}

TEST_F(DispatchTest, UnknownAndOutOfRangeIdsAnswerMinusOne) {
    EXPECT_EQ(dispatch(agent_frame(0x03, {1})), -1);
    // 0x20 is 32, one past the last slot, and 0xFF is the largest id a byte can hold. The answer
    // is the same -1 as for the empty slot 0x03, so only the log tells the two refusals apart.
    EXPECT_EQ(dispatch(agent_frame(0x20, {1})), -1);
    EXPECT_EQ(dispatch(agent_frame(0xFF, {1})), -1);
    EXPECT_EQ(s_call.count, 0);
    std::string log = root.log();
    EXPECT_NE(log.find("test_DoTest(): invalid sub cmd: 0x20"), std::string::npos);
    EXPECT_NE(log.find("test_DoTest(): invalid sub cmd: 0xff"), std::string::npos);
    EXPECT_EQ(count_of(log, "invalid sub cmd"), 2) << "0x03 is valid, merely unregistered";
}

TEST_F(DispatchTest, IdsFiveAndSixShareOneHandler) {
    EXPECT_EQ(dispatch(agent_frame(0x05, {7})), 1);
    EXPECT_EQ(dispatch(agent_frame(0x06, {7})), 1);
    EXPECT_EQ(s_call.count, 2);
}

TEST_F(DispatchTest, FramesShorterThanTheirHeaderNeverReachAHandler) {
    // Stale bytes of an earlier frame would otherwise supply the header.
    std::vector<uint8_t> full = agent_frame(0x00, {9, 9});
    // Shows first that the whole frame is accepted, so that the refusals below can only come from
    // the shorter length.
    ASSERT_EQ(dispatch(full), 1);
    s_call = Call();
    // The pointer still leads to all the bytes of the good frame, so code that read the header
    // before checking the length would find a valid one and call the handler.
    for (int len = 0; len < 8; len++) {
        EXPECT_EQ(test_DoTest(full.data(), len, rsp, sizeof rsp), -1) << len;
    }
    // A length of 8 is enough for a header, so this one has to be refused for the pointer itself.
    EXPECT_EQ(test_DoTest(nullptr, 8, rsp, sizeof rsp), -1);
    EXPECT_EQ(s_call.count, 0);
}

TEST_F(DispatchTest, RegistrationChecksTheIdAndWarnsOnReplacement) {
    // SetUp already filled slot 31 (0x1F). Replacing a handler is allowed and returns 0; the
    // warning is the only sign of it.
    EXPECT_EQ(testRegisterFun(31, recording_handler), 0);
    EXPECT_NE(root.log().find("testRegisterFun(): cmd(31) already register!"), std::string::npos);
    EXPECT_EQ(testRegisterFun(32, recording_handler), -1);
    std::string log = root.log();
    EXPECT_NE(log.find("testRegisterFun(): Invalid: cmd = 32, max = 32"), std::string::npos);
    EXPECT_NE(log.find("!!!!!!!! testRegisterFun(), line: "), std::string::npos);
    // Slot 2 is free, so the number of warnings must stay at the one from id 31.
    EXPECT_EQ(testRegisterFun(2, recording_handler), 0);
    EXPECT_EQ(count_of(root.log(), "already register"), 1);
}

// One frame to be refused, with the handler it was meant for and the log text that gives the
// reason.
struct PayloadCase {
    uint8_t cmd;
    std::vector<uint8_t> payload;
    const char *handler;
    const char *line;  // the refusal logged under the handler's name
};

// How many bytes are needed depends on the action, and sometimes on a second byte too. For 0x07
// the actions 0x00 and 0x01 need 3 bytes but 0x02 needs 2. For 0x0A a lone 0x00 is refused with
// "need 2", and once 0x03 follows it the need rises to 3.
const PayloadCase kRefusedPayloads[] = {
    // One byte short of what the action reads, or no action byte at all: a missing byte would
    // be read from an earlier frame's leftovers.
    {0x00, {}, "testReserved", "payload too short: 0 bytes, need 1"},
    {0x01, {}, "testKPD", "payload too short: 0 bytes, need 1"},
    {0x02, {0x01, 0x12, 0x34}, "testLCD", "payload too short: 3 bytes, need 4"},
    {0x05, {0x04}, "testmipiCamParal", "payload too short: 1 bytes, need 2"},
    {0x06, {}, "testmipiCamParal", "payload too short: 0 bytes, need 1"},
    {0x07, {0x00, 0x05}, "testGpio", "payload too short: 2 bytes, need 3"},
    {0x07, {0x01, 0x05}, "testGpio", "payload too short: 2 bytes, need 3"},
    {0x07, {0x02}, "testGpio", "payload too short: 1 bytes, need 2"},
    {0x08, {}, "testTCard", "payload too short: 0 bytes, need 1"},
    {0x09, {}, "testSIM", "payload too short: 0 bytes, need 1"},
    {0x0A, {0x00}, "testAudioIN", "payload too short: 1 bytes, need 2"},
    {0x0A, {0x00, 0x03}, "testAudioIN", "payload too short: 2 bytes, need 3"},
    {0x0B, {0x00}, "testAudioOUT", "payload too short: 1 bytes, need 2"},
    {0x0B, {0x00, 0x01}, "testAudioOUT", "payload too short: 2 bytes, need 3"},
    {0x0B, {0x00, 0x02}, "testAudioOUT", "payload too short: 2 bytes, need 3"},
    {0x0C, {}, "testLKBV", "payload too short: 0 bytes, need 1"},
    {0x0C, {0x00}, "testLKBV", "payload too short: 1 bytes, need 2"},
    {0x0C, {0x02}, "testLKBV", "payload too short: 1 bytes, need 2"},
    {0x0C, {0x03}, "testLKBV", "payload too short: 1 bytes, need 2"},
    {0x0C, {0x04}, "testLKBV", "payload too short: 1 bytes, need 2"},
    {0x0D, {0x01, 0x01, 0xA5}, "testFM", "payload too short: 3 bytes, need 4"},
    {0x0F, {}, "testBT", "payload too short: 0 bytes, need 1"},
    {0x10, {}, "testWIFI", "payload too short: 0 bytes, need 1"},
    {0x11, {0x3C, 0x00, 0x02}, "testIIC", "payload too short: 3 bytes, need 4"},
    {0x12, {}, "testCharger", "payload too short: 0 bytes, need 1"},
    {0x15, {}, "testSensor", "payload too short: 0 bytes, need 1"},
    {0x16, {}, "testGps", "payload too short: 0 bytes, need 1"},
    // An action byte the handler has no action for.
    {0x00, {0x03}, "testReserved", "invalid reserved data[0]: 0x03"},
    {0x01, {0x04}, "testKPD", "invalid kpd data[0]: 0x04"},
    {0x02, {0x13}, "testLCD", "invalid lcd data[0]: 0x13"},
    {0x05, {0x05}, "testmipiCamParal", "invalid mipicamparal data[0]: 0x05"},
    {0x07, {0x03, 0x05, 0x01}, "testGpio", "invalid gpio data[0]: 0x03"},
    {0x0A, {0x00, 0x05, 0x00}, "testAudioIN", "invalid audioin data[1]: 0x05"},
    {0x0B, {0x00, 0x05, 0x00}, "testAudioOUT", "invalid audioout data[1]: 0x05"},
    {0x0C, {0x01, 0x80}, "testLKBV", "invalid lkbv data[0]: 0x01"},
    {0x0C, {0x05, 0x80}, "testLKBV", "invalid lkbv data[0]: 0x05"},
    {0x0C, {0x07, 0x80}, "testLKBV", "invalid lkbv data[0]: 0x07"},
    {0x0D, {0x03}, "testFM", "invalid fm data[0]: 0x03"},
    {0x0F, {0x05}, "testBT", "invalid bt data[0]: 0x05"},
    {0x10, {0x06}, "testWIFI", "invalid wifi data[0]: 0x06"},
    {0x12, {0x04}, "testCharger", "invalid charger data[0]: 0x04"},
    {0x16, {0x05}, "testGps", "invalid gps data[0]: 0x05"},
};

class CommandPayloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testRegisterCommands();
        drvSetRetryPause(1);
    }
    // Takes the agent's own handlers out of the shared table again, so that they do not stay
    // registered for a later test.
    void TearDown() override { testClearFun(); }
    // The log lines written since `mark`.
    std::string log_since(size_t mark) const { return root.log().substr(mark); }
    TempRoot root;
};

TEST_F(CommandPayloadTest, ShortPayloadsAndUnknownActionsNeverReachTheHandler) {
    for (const PayloadCase &c : kRefusedPayloads) {
        std::string what = std::string(c.handler) + " " + c.line;
        // Several rows expect the same text, such as the four for 0x0C with "1 bytes, need 2".
        // Searching the whole log would let a later row pass on the line of an earlier one.
        size_t mark = root.log().size();
        EXPECT_EQ(dispatch_command(c.cmd, c.payload).result, -1) << what;
        std::string log = log_since(mark);
        EXPECT_NE(log.find(std::string(c.handler) + "(): " + c.line), std::string::npos)
            << what << "\n"
            << log;
        // The result -1 does not prove that the handler stayed out, since a handler can return -1
        // itself, as the testAudioIN query in the next test does. The "++" line marks its entry.
        EXPECT_EQ(log.find(std::string("[ ") + c.handler + " ++ ]"), std::string::npos)
            << what << ": the handler ran";
    }
    EXPECT_EQ(root.read("/sim/dev/autotst/requests"), "") << "no driver request";
    EXPECT_EQ(drvOpenCount(), 0);
}

TEST_F(CommandPayloadTest, ActionsThatReadFewerBytesStillGetThrough) {
    // The counterpart of the refused rows: payloads with just enough bytes. {0x02, 0x05} for
    // testGpio passes with 2 bytes where the other two actions need 3, and {0x04, 0x00} for 0x05
    // is the refused {0x04} with its missing byte added.
    const struct {
        uint8_t cmd;
        std::vector<uint8_t> payload;
        const char *handler;
        int result;
    } cases[] = {
        {0x00, {0x02}, "testReserved", 0},               // log mirror off
        {0x02, {0x02}, "testLCD", 0},                    // nothing to do
        {0x05, {0x04, 0x00}, "testmipiCamParal", 0},     // select sensor 0
        {0x07, {0x02, 0x05}, "testGpio", 0},             // release pin 5
        {0x08, {0x00}, "testTCard", 0},                  // card present
        {0x0A, {0x00, 0x02}, "testAudioIN", -1},         // query: nothing recorded
        {0x0B, {0x00, 0x03}, "testAudioOUT", 0},         // stop
        {0x0C, {0x06}, "testLKBV", 1},                   // headset state
        {0x0D, {0x02}, "testFM", 0},                     // stop
        {0x11, {0x3C, 0x00, 0x02, 0x01}, "testIIC", 2},  // a register read
    };
    for (const auto &c : cases) {
        size_t mark = root.log().size();
        EXPECT_EQ(dispatch_command(c.cmd, c.payload).result, c.result) << c.handler;
        // The entry line is what counts as getting through; the result may still be a failure, as
        // with the -1 of testAudioIN.
        EXPECT_NE(log_since(mark).find(std::string("[ ") + c.handler + " ++ ]"), std::string::npos)
            << c.handler;
    }
}

// With testLKBV in the slot, an empty payload for 0x0C is refused with "need 1". The same frame
// now reaches the new handler, so the byte counts belong to the agent's handler and not to the id.
TEST_F(CommandPayloadTest, AHandlerRegisteredInPlaceOfTheTablesIsNotHeldToIt) {
    testRegisterFun(0x0C, recording_handler);
    // This fixture's SetUp does not reset the record, so calls counted by an earlier test would
    // still be in it.
    s_call = Call();
    EXPECT_EQ(dispatch_command(0x0C, {}).result, 1);
    EXPECT_EQ(s_call.count, 1);
}

}  // namespace
