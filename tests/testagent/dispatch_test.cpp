// Command frames: registration, dispatch by sub-command, and the frames that must not reach a
// handler.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "testagent/core/dispatch.h"
#include "tests/testagent/agent_test_util.h"

namespace {

struct Call {
    int count = 0;
    std::vector<uint8_t> payload;
    int data_len = 0;
    int rsp_size = 0;
};
Call s_call;

int recording_handler(const uint8_t *data, int data_len, uint8_t *rsp, int rsp_size) {
    s_call.count++;
    s_call.data_len = data_len;
    s_call.rsp_size = rsp_size;
    s_call.payload.assign(data, data + (data_len > 0 ? data_len : 0));
    rsp[0] = 0xAB;
    return 1;
}

class DispatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testClearFun();
        s_call = Call();
        for (unsigned id : {0x00u, 0x05u, 0x06u, 0x1Fu}) testRegisterFun(id, recording_handler);
    }
    int dispatch(const std::vector<uint8_t> &frame) {
        return test_DoTest(frame.data(), (int)frame.size(), rsp, sizeof rsp);
    }
    TempRoot root;
    uint8_t rsp[2048] = {};
};

std::vector<uint8_t> frame(uint8_t sub, std::vector<uint8_t> payload = {}, uint8_t type = 0x38,
                           int len = -1) {
    int l = len >= 0 ? len : 8 + (int)payload.size();
    std::vector<uint8_t> f = {0, 0, 0, 0, (uint8_t)l, (uint8_t)(l >> 8), type, sub};
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

TEST_F(DispatchTest, EmptyPayloadFrameReachesItsHandler) {
    EXPECT_EQ(dispatch({0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x38, 0x00}), 1);
    EXPECT_EQ(s_call.count, 1);
    EXPECT_EQ(s_call.data_len, 0);
    EXPECT_EQ(s_call.rsp_size, 2048);
    EXPECT_EQ(rsp[0], 0xAB);
    EXPECT_EQ(count_of(root.log(), "Asserted"), 0);
    EXPECT_NE(root.log().find("test_DoTest(): test_DoTest dh->len=8,req_len=8"), std::string::npos);
}

TEST_F(DispatchTest, OddHeadersAreLoggedButStillDispatched) {
    const struct {
        const char *what;
        std::vector<uint8_t> frame;
        int data_len;
    } cases[] = {
        {"type 0x39", frame(0x00, {1, 2}, 0x39), 2},
        {"len 0x100 with 12 bytes", frame(0x00, {1, 2, 3, 4}, 0x38, 0x100), 4},
    };
    for (const auto &c : cases) {
        s_call = Call();
        int asserts = count_of(root.log(), "Asserted");
        EXPECT_EQ(dispatch(c.frame), 1) << c.what;
        EXPECT_EQ(s_call.count, 1) << c.what;
        EXPECT_EQ(s_call.data_len, c.data_len) << c.what;
        EXPECT_EQ(count_of(root.log(), "Asserted"), asserts + 1) << c.what;
    }
}

TEST_F(DispatchTest, UnknownAndOutOfRangeIdsAnswerMinusOne) {
    EXPECT_EQ(dispatch(frame(0x03, {1})), -1);
    EXPECT_EQ(dispatch(frame(0x20, {1})), -1);
    EXPECT_EQ(dispatch(frame(0xFF, {1})), -1);
    EXPECT_EQ(s_call.count, 0);
    std::string log = root.log();
    EXPECT_NE(log.find("test_DoTest(): invalid sub cmd: 0x20"), std::string::npos);
    EXPECT_NE(log.find("test_DoTest(): invalid sub cmd: 0xff"), std::string::npos);
    EXPECT_EQ(count_of(log, "invalid sub cmd"), 2) << "0x03 is valid, merely unregistered";
}

TEST_F(DispatchTest, IdsFiveAndSixShareOneHandler) {
    EXPECT_EQ(dispatch(frame(0x05, {7})), 1);
    EXPECT_EQ(dispatch(frame(0x06, {7})), 1);
    EXPECT_EQ(s_call.count, 2);
}

TEST_F(DispatchTest, FramesShorterThanTheirHeaderNeverReachAHandler) {
    // Stale bytes of an earlier frame would otherwise supply the header.
    std::vector<uint8_t> full = frame(0x00, {9, 9});
    ASSERT_EQ(dispatch(full), 1);
    s_call = Call();
    for (int len = 0; len < 8; len++) {
        EXPECT_EQ(test_DoTest(full.data(), len, rsp, sizeof rsp), -1) << len;
    }
    EXPECT_EQ(test_DoTest(nullptr, 8, rsp, sizeof rsp), -1);
    EXPECT_EQ(s_call.count, 0);
}

TEST_F(DispatchTest, RegistrationChecksTheIdAndWarnsOnReplacement) {
    EXPECT_EQ(testRegisterFun(31, recording_handler), 0);
    EXPECT_NE(root.log().find("testRegisterFun(): cmd(31) already register!"), std::string::npos);
    EXPECT_EQ(testRegisterFun(32, recording_handler), -1);
    std::string log = root.log();
    EXPECT_NE(log.find("testRegisterFun(): Invalid: cmd = 32, max = 32"), std::string::npos);
    EXPECT_NE(log.find("!!!!!!!! testRegisterFun(), line: "), std::string::npos);
    EXPECT_EQ(testRegisterFun(2, recording_handler), 0);
    EXPECT_EQ(count_of(root.log(), "already register"), 1);
}

}  // namespace
