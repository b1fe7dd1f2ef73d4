// The agent's log conventions and its mirror file.
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "testagent/core/agent_log.h"
#include "tests/testagent/agent_test_util.h"

namespace {

// Checks what the agent's log macros leave in the handset log and in its mirror,
// /data/autotst.log. The mirror's on/off state is process-wide, so it is reset around each test,
// and a test that wants the file calls dbgMsg2FileEnable(1) first. Lines then go in through the
// macros or straight through dbgMsg2File, and the whole file is compared as one string. The root
// is a member, so it still exists when TearDown resets the mirror.
class AgentLogTest : public ::testing::Test {
  protected:
    void SetUp() override { dbgMsg2FileReset(); }
    void TearDown() override { dbgMsg2FileReset(); }
    std::string mirror() const { return root.read("/data/autotst.log"); }
    TempRoot root;
};

// The function's name is part of the expected texts, as debug, warning, error and assertion lines
// carry it. The failed assertion logs and returns, so callers go on after it.
void log_kinds() {
    DBGMSG("debug %d\n", 1);
    INFMSG("info %d\n", 2);
    WRNMSG("warning %d\n", 3);
    ERRMSG("error %d\n", 4);
    AT_ASSERT(1 == 2);
}

TEST_F(AgentLogTest, KindsReachTheAndroidLogAndTheMirrorInTheirForms) {
    dbgMsg2FileEnable(1);
    log_kinds();
    std::string log = root.log();
    EXPECT_NE(log.find("D/AutoTst"), std::string::npos);
    EXPECT_NE(log.find("log_kinds(): debug 1"), std::string::npos);
    EXPECT_NE(log.find("I/AutoTst"), std::string::npos);
    EXPECT_EQ(log.find("log_kinds(): info 2"), std::string::npos) << "info has no prefix";
    EXPECT_NE(log.find("E/AutoTst("), std::string::npos);
    EXPECT_NE(log.find("log_kinds(): warning 3"), std::string::npos);
    EXPECT_NE(log.find("log_kinds(): error 4"), std::string::npos);
    EXPECT_NE(log.find("!!!!!!!! log_kinds(), line: "), std::string::npos);
    EXPECT_NE(log.find(" Asserted !!!!!!!!"), std::string::npos);
    EXPECT_EQ(mirror(),
              "D log_kinds(): debug 1\ninfo 2\nW log_kinds(): warning 3\nE log_kinds(): error 4\n")
        << "the assertion is not mirrored";
}

TEST_F(AgentLogTest, NothingIsWrittenOrCreatedWhileTheMirrorIsOff) {
    log_kinds();
    dbgMsg2File("direct %d", 5);
    struct stat st;
    // mirror() gives "" for a missing file as well as an empty one, so stat has to show that none
    // was created.
    EXPECT_NE(stat(root.host("/data/autotst.log").c_str(), &st), 0);
    dbgMsg2FileEnable(1);
    dbgMsg2File("on");
    dbgMsg2FileEnable(0);
    dbgMsg2File("off again");
    EXPECT_EQ(mirror(), "on\n");
}

TEST_F(AgentLogTest, EveryLineEndsInExactlyOneNewline) {
    dbgMsg2FileEnable(1);
    // Only the first format uses the "x"; printf-style formatting ignores a surplus argument. A
    // line's own newline is not doubled, a carriage return does not count as one, and the empty
    // text adds no line.
    const char *const lines[] = {"[ %s ++ ]\n", "no newline", "carriage\r", ""};
    for (const char *fmt : lines) dbgMsg2File(fmt, "x");
    EXPECT_EQ(mirror(), "[ x ++ ]\nno newline\ncarriage\r\n");
}

TEST_F(AgentLogTest, LongLinesAreCutAt4089Characters) {
    dbgMsg2FileEnable(1);
    dbgMsg2File("%s", std::string(5000, 'a').c_str());
    // The cut comes before the newline is added, so 5000 characters leave 4090 bytes in the file.
    EXPECT_EQ(mirror(), std::string(4089, 'a') + "\n");
}

TEST_F(AgentLogTest, AnOldMirrorOver512KiBIsEmptiedOnceAndASmallerOneKept) {
    // The limit is 524288 bytes, which 600000 exceeds and 400000 does not.
    const struct {
        size_t old_size;
        bool emptied;
    } cases[] = {{600 * 1000, true}, {400 * 1000, false}};
    for (const auto &c : cases) {
        // Without the reset the second round would run on the state left by the first and not
        // judge the old file afresh.
        dbgMsg2FileReset();
        root.write("/data/autotst.log", std::string(c.old_size, 'o'));
        dbgMsg2FileEnable(1);
        dbgMsg2File("first");
        // A second line shows that the emptying happens once: repeated for each line, it would
        // wipe "first".
        dbgMsg2File("second");
        std::string text = mirror();
        if (c.emptied)
            EXPECT_EQ(text, "first\nsecond\n") << c.old_size;
        else
            EXPECT_EQ(text, std::string(c.old_size, 'o') + "first\nsecond\n") << c.old_size;
    }
}

TEST_F(AgentLogTest, AMirrorThatCannotBeOpenedStaysSilentAndIsRetried) {
    std::string file = root.host("/data/autotst.log");
    ASSERT_EQ(mkdir(file.c_str(), 0755), 0);  // not openable as a file, whoever we are
    dbgMsg2FileEnable(1);
    dbgMsg2File("lost");
    ASSERT_EQ(rmdir(file.c_str()), 0);
    // There is no reset in between, so the failed open was not remembered; the lost line is not
    // queued either.
    dbgMsg2File("kept");
    EXPECT_EQ(mirror(), "kept\n");
}

TEST_F(AgentLogTest, LinesFromManyThreadsNeverMix) {
    dbgMsg2FileEnable(1);
    const int threads = 8, lines = 300;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([t] {
            // Letter and length both depend on the thread, from 100 times 'a' to 359 times 'h', so
            // a piece of another thread's line would show.
            std::string body(100 + t * 37, (char)('a' + t));
            for (int i = 0; i < lines; i++) DBGMSG("%d:%s", t, body.c_str());
        });
    for (auto &th : pool) th.join();
    std::string text = mirror();
    int seen = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        // The macro runs in a lambda, whose function name is operator(), and the thread's digit
        // follows "(): ". One digit is read, so the thread count must stay at ten or below.
        int t = line[line.find("(): ") + 4] - '0';
        ASSERT_GE(t, 0);
        ASSERT_LT(t, threads);
        EXPECT_EQ(line, "D operator()(): " + std::to_string(t) + ":" +
                            std::string(100 + t * 37, (char)('a' + t)));
        seen++;
    }
    // Intact lines alone would not reveal lost ones; 8 threads with 300 lines each must give 2400.
    EXPECT_EQ(seen, threads * lines);
}

}  // namespace
