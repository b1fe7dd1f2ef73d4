// The line reader of an AT exchange and the judging of answer lines, as tables of cases: the
// bytes arrive in the pieces a channel may hand them over in, and the lines that come out are
// what an exchange would see.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "factorymenu/modem/at_answers.h"
#include "factorymenu/modem/at_reader.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/support/temp_root.h"

namespace {

using namespace std::string_literals;

struct Read {
    std::vector<std::string> lines;
    std::string rest;  // the line not yet ended
};

// Feeds each piece as reads would deliver it (no more than the reader has room for at once),
// taking every whole line as soon as it is there.
Read read_pieces(const std::vector<std::string> &pieces) {
    AtReader r;
    Read out;
    for (const std::string &piece : pieces) {
        size_t done = 0;
        do {
            size_t room;
            char *at = at_reader_space(&r, &room);
            size_t n = std::min(room, piece.size() - done);
            memcpy(at, piece.data() + done, n);
            at_reader_commit(&r, n);
            done += n;
            while (char *line = at_reader_next_line(&r)) out.lines.push_back(line);
        } while (done < piece.size());
    }
    if (char *rest = at_reader_take_rest(&r)) out.rest = rest;
    return out;
}

TEST(AtReader, Framing) {
    const std::string longest(AT_READER_SIZE - 2, 'x');  // with its line end, the buffer is full
    const std::string too_long(AT_READER_SIZE - 1, 'y');
    const std::string far_too_long(3 * AT_READER_SIZE, 'z');
    struct Case {
        const char *name;
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
        std::string rest;
    } cases[] = {
        {"CR LF framed", {"\r\n+EUICC: 0,1,1\r\n\r\nOK\r\n"}, {"+EUICC: 0,1,1", "OK"}, ""},
        {"bare LF and CR", {"a\nb\rc\r\n"}, {"a", "b", "c"}, ""},
        {"a line across pieces", {"\r\n+EUI", "CC: 0", ",1,1\r", "\n"}, {"+EUICC: 0,1,1"}, ""},
        {"one byte at a time", {"\r", "\n", "O", "K", "\r", "\n"}, {"OK"}, ""},
        {"the prompt alone", {"\r\n> "}, {"> "}, ""},
        {"the prompt, then more", {"\r\n> ", "\r\nOK\r\n"}, {"> ", "OK"}, ""},
        {"text after a prompt", {"> x"}, {}, "> x"},
        {"a NUL ends nothing", {"\r\n+EUI\0CC: 2,0,255\r\n"s}, {"+EUICC: 2,0,255"}, ""},
        {"NULs around the line end", {"A\0\r\0\nB\0\r\n"s}, {"A", "B"}, ""},
        {"a piece of NULs", {"\r\nO", "\0\0\0"s, "K\r\n"}, {"OK"}, ""},
        {"the longest line that fits", {longest + "\r\nOK\r\n"}, {longest, "OK"}, ""},
        {"one byte more is lost", {too_long + "\r\nOK\r\n"}, {"OK"}, ""},
        {"lost in pieces, tail and all",
         {far_too_long.substr(0, 1000), far_too_long.substr(1000), "\r\n+EUICC: 2,0,255\r\n"},
         {"+EUICC: 2,0,255"},
         ""},
        {"an unfinished line", {"\r\nOK\r\n\r\n+EUICC: 0"}, {"OK"}, "+EUICC: 0"},
        {"nothing but line ends", {"\r\n\r\n", "\n"}, {}, ""},
    };
    for (const auto &c : cases) {
        Read got = read_pieces(c.pieces);
        EXPECT_EQ(got.lines, c.lines) << c.name;
        EXPECT_EQ(got.rest, c.rest) << c.name;
    }
}

TEST(AtReader, LostLinesAndNulBytesAreLoggedOnce) {
    TempRoot root;
    read_pieces({std::string(5 * AT_READER_SIZE, 'z'), "\r\n", std::string(AT_READER_SIZE, 'q'),
                 "\r\nOK\r\n"});
    EXPECT_EQ(count_of(root.log(), "[modem_send_at], recv line too long, dropped (> 2047)"), 2)
        << root.log();
    read_pieces({"\r\nO\0\0K\r\n"s});
    EXPECT_EQ(count_of(root.log(), "[modem_send_at], recv NUL byte, dropped (2)"), 1);
}

TEST(AtLineKind, OnlyTheCommandsOwnLinesAreItsAnswer) {
    struct Case {
        const char *cmd;
        const char *line;
        AtLineKind kind;
    } cases[] = {
        {"AT+EUICC?", "+EUICC: 0,1,1", AT_LINE_ANSWER},
        {"AT+EUICC?", "AT+EUICC?", AT_LINE_ECHO},
        {"AT+EUICC?", "+SIND: 0", AT_LINE_UNSOLICITED},
        {"AT+EUICC?", "EUICC: 0", AT_LINE_UNSOLICITED},
        {"AT+EUICC?", "OK", AT_LINE_OK},
        {"AT+EUICC?", "+CME ERROR: 10", AT_LINE_ERROR},
        {"AT", "+EUICC: 0,1,1", AT_LINE_UNSOLICITED},
        {"AT", "AT", AT_LINE_ECHO},
        {"AT+SFUN=2", "+SIND: 4", AT_LINE_UNSOLICITED},
        {"AT+SFUN=2", "BOOKED", AT_LINE_OK},  // "OK" anywhere ends the answer
        {"AT+SPVLOOP=1,1,8,2,3,0", "AT+SPVLOOP=1,1,8,2,3,0", AT_LINE_ECHO},
        {"AT+CGMR", "HSM_W16.32_P4", AT_LINE_ANSWER},
        {"AT+SGMR=0,0,3", "BIT0:GSM850 calibrated ", AT_LINE_ANSWER},
        {"AT+CGMR", "AT+CGMR", AT_LINE_ECHO},
        {"AT+CGMRX", "anything", AT_LINE_ANSWER},  // not of the command set: every line counts
        {"AT+X", "NO CARRIER", AT_LINE_ANSWER},
    };
    for (const auto &c : cases)
        EXPECT_EQ(at_line_kind(c.cmd, c.line), c.kind) << c.cmd << " / " << c.line;
}

}  // namespace
