// The answer-line tokenizer and the line-end rule of the AT channel, as tables of cases.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "factorymenu/modem/modem.h"

namespace {

TEST(AtFindLineEnd, Cases) {
    struct Case {
        const char *text;
        int end;  // offset of the line end, -1 for none
    } cases[] = {
        {"> ", 2},         // the input prompt ends just after its space
        {">  ", -1},       // only the bare prompt is a line without CR/LF
        {"> x\r", 3},      // text after the prompt: an ordinary line
        {">", -1},         // half a prompt
        {"OK\r\n", 2},     // CR LF
        {"OK\n", 2},       // LF alone
        {"\rOK", 0},       // the reader skips leading breaks before asking
        {"+CGMR: 1", -1},  // no line end yet
        {"", -1},          // nothing
    };
    for (const auto &c : cases) {
        char buf[32];
        strcpy(buf, c.text);
        char *end = at_find_line_end(buf);
        EXPECT_EQ(end ? static_cast<int>(end - buf) : -1, c.end) << '"' << c.text << '"';
    }
    EXPECT_EQ(at_find_line_end(nullptr), nullptr);
}

TEST(AtSkipPrefix, MovesPastFirstColon) {
    char text[] = "+EUICC: 0,1:2";
    char *cur = text;
    ASSERT_EQ(at_skip_prefix(&cur), 0);
    EXPECT_STREQ(cur, " 0,1:2");

    char none[] = "OK";
    cur = none;
    EXPECT_EQ(at_skip_prefix(&cur), -1);
    EXPECT_EQ(cur, none);  // unmoved
    cur = nullptr;
    EXPECT_EQ(at_skip_prefix(&cur), -1);
}

TEST(AtNextToken, SplitsAtCommasAndSkipsLeadingSpace) {
    char text[] = "  12, ab ,,last";
    char *cur = text;
    EXPECT_STREQ(at_next_token(&cur), "12");
    EXPECT_STREQ(at_next_token(&cur), "ab ");  // only leading white space goes
    EXPECT_STREQ(at_next_token(&cur), "");
    EXPECT_STREQ(at_next_token(&cur), "last");
    EXPECT_EQ(cur, nullptr);  // the rest was taken: the cursor is empty
    EXPECT_EQ(at_next_token(&cur), nullptr);

    char blank[] = "   ";
    cur = blank;
    EXPECT_EQ(at_next_token(&cur), nullptr);
}

TEST(AtNextInt, Cases) {
    struct Case {
        const char *text;
        int results[3];  // 0 or -1 for three calls in a row
        int values[3];   // the values read (untouched: 77)
    } cases[] = {
        {" 0,1,1", {0, 0, 0}, {0, 1, 1}},
        {"2,0,255", {0, 0, 0}, {2, 0, 255}},
        {"2", {0, -1, -1}, {2, 77, 77}},
        {"x,3,4", {-1, 0, 0}, {77, 3, 4}},
        {"7abc,-1, 42 ", {0, 0, 0}, {7, -1, 42}},  // a token only has to begin with a number
        {"", {-1, -1, -1}, {77, 77, 77}},
        {"99999999999,1", {-1, 0, -1}, {77, 1, 77}},  // beyond a 32-bit value
    };
    for (const auto &c : cases) {
        char buf[64];
        strcpy(buf, c.text);
        char *cur = buf;
        for (int i = 0; i < 3; i++) {
            int v = 77;
            EXPECT_EQ(at_next_int(&cur, &v), c.results[i]) << '"' << c.text << "\" call " << i;
            EXPECT_EQ(v, c.values[i]) << '"' << c.text << "\" call " << i;
        }
    }
}

TEST(AtTokenizer, ReadsAnEuiccAnswer) {
    char line[] = "+EUICC: 2,0,255";
    char *cur = line;
    int state = -1, pin = -1, type = -1;
    ASSERT_EQ(at_skip_prefix(&cur), 0);
    ASSERT_EQ(at_next_int(&cur, &state), 0);
    ASSERT_EQ(at_next_int(&cur, &pin), 0);
    ASSERT_EQ(at_next_int(&cur, &type), 0);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(pin, 0);
    EXPECT_EQ(type, 255);
}

}  // namespace
