// Running plans against a scripted agent: polling and limits, a failing step that stops or lets
// the plan go on, retries and needed steps, a lost link, the JSON and JUnit results checked by
// their schemas and a real XML parser, and a record replayed to the same (or other) answers.
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "station/plan.h"
#include "station/plan_runner.h"
#include "station/replay.h"
#include "station/results.h"
#include "tests/station/plan_fake_agent.h"
#include "tests/station/results_check.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

// The result doubles as the byte count, so a one-byte answer has result 1. The size is taken
// before the move, since the vector may be empty afterwards.
FakeAnswer bytes(std::vector<uint8_t> b) {
    FakeAnswer a;
    a.result = (int32_t)b.size();
    a.bytes = std::move(b);
    return a;
}

FakeAnswer result(int32_t r) {
    FakeAnswer a;
    a.result = r;
    return a;
}

// A handset whose GPS sees one more satellite at each question, whose Wi-Fi scan is ready at
// the third, with two access points (`level`, -61 dBm unless told, and -90 dBm), GPIO 5 high
// from its `gpio5_from`th
// read on, every other pin low, and whose sensor of type 42 fails. It names itself when it has
// an `identity` ("SERIAL\0IMEI"), and drops its link at "lcd mipi on" when told. Counts what
// it was asked.
struct ScriptedHandset {
    std::map<std::string, int> asked;
    int satellites = 0;
    int gpio5_from = 1;
    int gpio5_reads = 0;
    std::string version = "Autotest Version: fake";
    int32_t level = -61;
    std::string identity;
    bool drop_mipi = false;

    FakeAnswer answer(uint8_t sub, const std::vector<uint8_t> &p) {
        // A question without payload gets op 0xff, so the comparisons below can use op without
        // reading past an empty vector.
        uint8_t op = p.empty() ? 0xff : p[0];
        char key[16];
        // The tests read the counters by this key: sensor 1 is "15/01" and closing the Wi-Fi is
        // "10/04". Two lower-case hex digits on each side of the slash, so a test that spells it
        // otherwise silently reads a fresh zero from the map.
        snprintf(key, sizeof key, "%02x/%02x", sub, op);
        // The count starts at 1 and is kept for the handset's whole life, across polls, retries
        // and new connections. A handset used for a second run goes on where the first one left
        // off.
        int n = ++asked[key];
        if (sub == 0x00 && op == 0x00) return bytes({version.begin(), version.end()});
        // The embedded NUL survives because the answer is built from iterators and not from a C
        // string.
        if (sub == 0x17)
            return identity.empty() ? result(-1) : bytes({identity.begin(), identity.end()});
        if (sub == 0x02 && op == 0x11 && drop_mipi) {
            FakeAnswer a;
            a.drop = true;
            return a;
        }
        if (sub == 0x16 && op == 0x03) return bytes({(uint8_t)++satellites});
        // Once the third scan has answered 0, later scans of the same handset are ready at once,
        // since n is not reset.
        if (sub == 0x10 && op == 0x02) return result(n >= 3 ? 0 : -1);
        // Two entries of ten bytes, six of address and four of signed level with the low byte
        // first. -61 is 0xffffffc3 and goes out as c3 ff ff ff; the second entry's a6 ff ff ff is
        // -90.
        if (sub == 0x10 && op == 0x05) {
            uint32_t l = (uint32_t)level;
            return bytes({0x00,
                          0x11,
                          0x22,
                          0x33,
                          0x44,
                          0x55,
                          (uint8_t)l,
                          (uint8_t)(l >> 8),
                          (uint8_t)(l >> 16),
                          (uint8_t)(l >> 24),
                          0xa4,
                          0x56,
                          0x02,
                          0x7e,
                          0x19,
                          0xc3,
                          0xa6,
                          0xff,
                          0xff,
                          0xff});
        }
        // Pin 5 must be matched before the line for the other pins, which would otherwise answer
        // low for it too. With gpio5_from at 2 the first read gives 0 (1 >= 2 is false) and the
        // second gives 1.
        if (sub == 0x07 && op == 0x00 && p.size() > 1 && p[1] == 5)
            return bytes({(uint8_t)(++gpio5_reads >= gpio5_from ? 1 : 0)});
        if (sub == 0x07 && op == 0x00) return bytes({0});
        // The op byte is the sensor number here, and a status of 1 is what the station reports as
        // a failed sensor.
        if (sub == 0x15) return bytes({(uint8_t)(op == 42 ? 1 : 0)});
        // Whatever is not scripted above succeeds with no bytes, so a plan can use commands such
        // as closing the Wi-Fi without a case of their own.
        return result(0);
    }
};

class PlanRunnerTest : public ::testing::Test {
  protected:
    // Runs the plan's text on a fake agent that answers as `handset`.
    RunRecord run(const std::string &text, ScriptedHandset *handset, PlanRunOptions opt = {}) {
        // Checks in this helper are EXPECT, because gtest's ASSERT macros return without a value
        // and cannot be used in a function that returns a record. A plan that does not parse is
        // reported, but the run is still tried.
        std::string error;
        EXPECT_EQ(plan_parse(text, "t.json", &plan, &error), 0) << error;
        StationConn conn;
        EXPECT_EQ(station_listen(&conn, &error), 0) << error;
        RunRecord record;
        {
            // The handler keeps the caller's pointer, so the handset must outlive this block. The
            // agent is destroyed at the end of the block, before the record is handed back.
            FakeAgent agent([handset](uint8_t sub, const std::vector<uint8_t> &p) {
                return handset->answer(sub, p);
            });
            // A wait of 10000 ms is shortened to 2000 and other values are kept. A test that sets
            // exactly 10000 itself therefore gets 2000 as well.
            if (opt.connect_ms == 10000) opt.connect_ms = 2000;
            plan_run(plan, &conn, opt, &record);
            station_close(&conn);
        }
        record.root = root.path();
        return record;
    }
    // Comparing the names as one list checks the number of steps, their order and their verdicts
    // together, and a mismatch prints as words.
    std::vector<std::string> verdicts(const RunRecord &r) {
        std::vector<std::string> out;
        for (const auto &s : r.steps) out.push_back(plan_verdict_name(s.verdict));
        return out;
    }
    // The plan is a member because tests use it after run() returns, for its hash, and the
    // recording callbacks read its step names during the run.
    TempRoot root;
    Plan plan;
};

// One handset serves the five steps, so its counters carry over: the first step uses up satellites
// 1 to 3 and the last one starts at 4. With only a few polls in its 0.1 s it stays far below 100
// and has to time out.
TEST_F(PlanRunnerTest, PollsUntilTheLimitHoldsOrTheTimeRunsOut) {
    ScriptedHandset h;
    RunRecord r = run(R"({"steps": [
        {"name": "three satellites", "command": "gps", "args": "satellites",
         "poll": {"interval": 0.01, "timeout": 2}, "expect": {"values": {"satellites": {"min": 3}}}},
        {"name": "scan", "command": "wifi", "args": "scan", "poll": {"interval": 0.01, "timeout": 2}},
        {"name": "strong enough", "command": "wifi", "args": "levels",
         "expect": {"values": {"count": 2, "level": {"min": -70}}}},
        {"name": "too weak", "command": "wifi", "args": "levels",
         "expect": {"values": {"weakest": {"min": -80}}}},
        {"name": "a hundred satellites", "command": "gps", "args": "satellites",
         "poll": {"interval": 0.02, "timeout": 0.1}, "expect": {"values": {"satellites": {"min": 100}}}}
    ]})",
                      &h);
    EXPECT_EQ(verdicts(r),
              (std::vector<std::string>{"passed", "passed", "passed", "failed", "failed"}));
    EXPECT_EQ(r.agent_version, "Autotest Version: fake");

    const StepRecord &gps = r.steps[0];
    // The first question counts as a poll here, although its frame is not marked as one; the mark
    // is for questions asked again. The three answers are 1, 2 and 3, and the minimum of 3 ends
    // the series.
    EXPECT_EQ(gps.polls, 3);
    ASSERT_EQ(gps.frames.size(), 3u);
    EXPECT_FALSE(gps.frames[0].poll);
    EXPECT_TRUE(gps.frames[2].poll);
    // The last two bytes are the sub-command and the op that the handset's script selects on, 0x16
    // and 0x03.
    EXPECT_EQ(gps.frames[2].sent, (std::vector<uint8_t>{0, 0, 0, 0, 9, 0, 0x38, 0x16, 0x03}));
    EXPECT_EQ(gps.frames[2].received, (std::vector<uint8_t>{3}));
    EXPECT_EQ(gps.text, "3 satellites in view");

    EXPECT_EQ(r.steps[1].polls, 3) << "the scan answers -1 twice, then 0";
    EXPECT_EQ(r.steps[1].frames[0].result, -1);
    bool has_level = false;
    // The value is looked up by name, so the test does not depend on what else the step records or
    // in which order.
    for (const auto &v : r.steps[2].values)
        has_level = has_level || (v.name == "level" && v.value == -61);
    EXPECT_TRUE(has_level) << "the strongest access point's level is recorded";
    EXPECT_EQ(r.steps[3].reason, "weakest -90 dBm is below the minimum -80 dBm");

    const StepRecord &timeout = r.steps[4];
    // rfind with position 0 is a test for a prefix. The satellite count that follows depends on
    // how many polls fitted in, so it is left out of the comparison.
    EXPECT_EQ(timeout.reason.rfind("not ready after 0.1 s: satellites ", 0), 0u) << timeout.reason;
    // Polling every 20 ms for 100 ms gives at most six questions, at 0, 20, 40, 60, 80 and 100 ms.
    // A busy machine fits in fewer, so the lower bound is loose.
    EXPECT_GE(timeout.polls, 3);
    EXPECT_LE(timeout.polls, 6);
    EXPECT_GE(timeout.duration_ms, 60);
    EXPECT_EQ(r.verdict, PLAN_FAILED);
    EXPECT_EQ(r.passed, 3);
    EXPECT_EQ(r.failed, 2);
}

// A failed step lets the plan go on unless it says "stop". A step that needs a failed one is
// skipped, and after a stop the rest is skipped except for steps marked "always", which suits
// clean-up such as switching the radio off.
TEST_F(PlanRunnerTest, AFailingStepStopsThePlanOrLetsItGoOn) {
    ScriptedHandset h;
    RunRecord r = run(R"({"steps": [
        {"name": "bad sensor, go on", "command": "sensor", "args": [42]},
        {"name": "good sensor", "command": "sensor", "args": [1]},
        {"name": "needs the bad one", "command": "sensor", "args": [1], "needs": "bad sensor, go on"},
        {"name": "bad sensor, stop", "command": "sensor", "args": [42], "on_failure": "stop"},
        {"name": "after the stop", "command": "sensor", "args": [1]},
        {"name": "switched off anyway", "command": "wifi", "args": "close", "always": true}
    ]})",
                      &h);
    EXPECT_EQ(verdicts(r), (std::vector<std::string>{"failed", "passed", "skipped", "failed",
                                                     "skipped", "passed"}));
    EXPECT_EQ(r.steps[0].reason, "sensor 42: failed");
    // Reasons number the steps from 1, so steps[0] is called step 1 here and steps[3] is step 4
    // below.
    EXPECT_EQ(r.steps[2].reason, "not run: it needs step 1 (\"bad sensor, go on\"), which failed");
    EXPECT_EQ(r.steps[4].reason,
              "not run: step 4 (\"bad sensor, stop\") failed and stops the plan");
    EXPECT_TRUE(r.steps[4].frames.empty());
    // Three steps name sensor 1. Had the two skipped ones been sent, the count would be 3.
    EXPECT_EQ(h.asked["15/01"], 1) << "neither the needing step nor the one after the stop ran";
    EXPECT_EQ(h.asked["10/04"], 1);
    EXPECT_EQ(r.skipped, 2);
    EXPECT_EQ(r.verdict, PLAN_FAILED);
}

TEST_F(PlanRunnerTest, RetriesRunAFailedStepAgain) {
    ScriptedHandset h;
    // The pin is low at the first read and high at the second, so the first step needs one of its
    // two retries and leaves the other unused.
    h.gpio5_from = 2;
    RunRecord r = run(R"({"defaults": {"retries": 2}, "steps": [
        {"name": "high at last", "command": "gpio", "args": "read 5 1", "expect": {"values": {"level": 1}}},
        {"name": "never high", "command": "gpio", "args": "read 6 1", "retries": 1,
         "expect": {"values": {"level": 1}}},
        {"name": "never high either", "command": "gpio", "args": "read 6 1",
         "expect": {"values": {"level": 1}}}
    ]})",
                      &h);
    EXPECT_EQ(verdicts(r), (std::vector<std::string>{"passed", "failed", "failed"}));
    // Attempts include the first try, so a step that keeps failing ends at its retries plus one. A
    // step's own "retries" replaces the default and is not added to it: 1 + 1 = 2 for the second
    // step, 1 + 2 = 3 for the third.
    EXPECT_EQ(r.steps[0].attempts, 2);
    ASSERT_EQ(r.steps[0].frames.size(), 2u);
    EXPECT_EQ(r.steps[0].frames[1].attempt, 2);
    EXPECT_EQ(r.steps[1].attempts, 2) << "the step's own one retry";
    EXPECT_EQ(r.steps[1].reason, "level 0, expected 1");
    EXPECT_EQ(r.steps[2].attempts, 3) << "the defaults' two retries";
}

// This test drives plan_run itself instead of using run(), because it needs the return value, the
// agent's connection count and answers that drop, delay or quit. The steps alternate between
// breaking the link and reading a pin, which shows whether the link recovered.
TEST_F(PlanRunnerTest, ALostLinkFailsItsStepAndTheRunGoesOnOrEnds) {
    std::string error;
    ASSERT_EQ(plan_parse(R"({"steps": [
        {"name": "before", "command": "gpio", "args": "read 5 1"},
        {"name": "dropped", "command": "lcd", "args": "mipi on"},
        {"name": "after", "command": "gpio", "args": "read 5 1"},
        {"name": "too late", "command": "lcd", "args": "data 1", "timeout": 0.1},
        {"name": "in step again", "command": "gpio", "args": "read 5 1"},
        {"name": "quits", "command": "lcd", "args": "mipi off"},
        {"name": "never", "command": "gpio", "args": "read 5 1"}
    ]})",
                         "t.json", &plan, &error),
              0)
        << error;
    StationConn conn;
    ASSERT_EQ(station_listen(&conn, &error), 0) << error;
    RunRecord r;
    int connections = 0;
    {
        // The 300 ms delay must stay longer than the 0.1 s timeout of the "too late" step, or its
        // answer would arrive in time and the step would pass.
        FakeAgent agent([](uint8_t sub, const std::vector<uint8_t> &p) {
            FakeAnswer a = result(0);
            if (sub == 0x02) {
                a.drop = p[0] == 0x11;  // mipi on: the link goes, the agent comes back
                a.quit = p[0] == 0x12;  // mipi off: the agent dies
                // data: the answer comes after the station stopped waiting
                a.delay_ms = p[0] == 0x01 ? 300 : 0;
            }
            if (sub == 0x07) a = bytes({1});
            return a;
        });
        PlanRunOptions opt;
        // This is how long the run waits for the agent after it has quit, and the error checked at
        // the end quotes it in seconds.
        opt.connect_ms = 1000;
        // The run returns 1 although no step failed: errors alone are enough to keep it from
        // passing.
        EXPECT_EQ(plan_run(plan, &conn, opt, &r), 1);
        // Read inside the block, since the agent no longer exists after it.
        connections = agent.connections();
        station_close(&conn);
    }
    // The handset was not judged where the link failed: errors, not failures.
    EXPECT_EQ(verdicts(r), (std::vector<std::string>{"passed", "error", "passed", "error", "passed",
                                                     "error", "error"}));
    EXPECT_EQ(r.steps[1].reason.rfind("link: the agent closed the link", 0), 0u)
        << r.steps[1].reason;
    // The question is kept in the record even though the link went before an answer, so the
    // results can show what was sent last.
    ASSERT_EQ(r.steps[1].frames.size(), 1u);
    EXPECT_FALSE(r.steps[1].frames[0].answered);
    EXPECT_EQ(r.steps[3].reason.rfind("link: no response length from the agent in time", 0), 0u)
        << r.steps[3].reason;
    // An answer left over from the lcd step would have been a bare 0 without bytes. The single
    // byte 1 can only come from the pin read.
    EXPECT_EQ(r.steps[4].bytes, (std::vector<uint8_t>{1}))
        << "the late answer was dropped with its link, not taken for the next step's";
    // One connection at the start, one after the drop and one after the late answer. The agent
    // that quit does not connect again.
    EXPECT_EQ(connections, 3);
    // A step that could not run for want of an agent is an error and not "skipped", which is the
    // verdict for steps the plan itself leaves out.
    EXPECT_EQ(r.steps[6].reason.rfind("not run: the agent did not come back", 0), 0u)
        << r.steps[6].reason;
    EXPECT_NE(r.error.find("no agent connected within 1"), std::string::npos) << r.error;
}

TEST_F(PlanRunnerTest, NoAgentLeavesEveryStepNotRun) {
    std::string error;
    ASSERT_EQ(plan_parse(R"({"steps": [{"command": "version"}, {"command": "tcard"}]})", "t.json",
                         &plan, &error),
              0);
    StationConn conn;
    ASSERT_EQ(station_listen(&conn, &error), 0) << error;
    PlanRunOptions opt;
    // Nobody connects in this test, so this wait is spent in full; the reason below quotes it as
    // 0.1.
    opt.connect_ms = 100;
    RunRecord r;
    EXPECT_EQ(plan_run(plan, &conn, opt, &r), 1);
    station_close(&conn);
    EXPECT_EQ(verdicts(r), (std::vector<std::string>{"error", "error"}));
    EXPECT_EQ(r.steps[0].reason.rfind("not run: no agent connected within 0.1", 0), 0u)
        << r.steps[0].reason;
    // The run's verdict has no separate value for errors in these tests: a run with two errors and
    // no failed step counts as failed.
    EXPECT_EQ(r.verdict, PLAN_FAILED);
    EXPECT_EQ(r.errors, 2);
}

TEST_F(PlanRunnerTest, JsonAndJunitResultsHoldToTheirSchemas) {
    ScriptedHandset h;
    // Text from the handset is anything: markup, quotes, control bytes and broken UTF-8.
    h.version = "Autotest <v0.3> & \"fake\" \x01\x1f \xff\xfe 测试";
    // The length 9 takes in the NUL after the eight characters of the serial. Without it the
    // string would stop there and the serial and IMEI would run together.
    h.identity = std::string("FAKE0001\0", 9) + "356938035643809";
    h.drop_mipi = true;
    // The steps are chosen to give each verdict at least once: -61 dBm misses the minimum of -50,
    // the dropped link is an error, and sensor 42 stops the plan so that "tcard" is skipped. The
    // scan still runs because it is marked "always".
    RunRecord r = run(R"({"name": "results", "steps": [
        {"name": "version", "command": "version", "expect": {"text": "Autotest"}},
        {"name": "levels", "command": "wifi", "args": "levels",
         "expect": {"values": {"count": 2, "level": {"min": -50, "unit": "dBm"}}}},
        {"name": "link lost", "command": "lcd", "args": "mipi on"},
        {"name": "needs <&> \"quotes\"", "command": "sensor", "args": [42], "on_failure": "stop"},
        {"name": "skipped", "command": "tcard"},
        {"name": "scan", "command": "wifi", "args": "scan", "poll": {"interval": 0.01, "timeout": 1}, "always": true}
    ]})",
                      &h);
    ASSERT_EQ(verdicts(r), (std::vector<std::string>{"passed", "failed", "error", "failed",
                                                     "skipped", "passed"}));
    EXPECT_EQ(r.handset.serial, "FAKE0001");
    EXPECT_EQ(r.handset.source, IDENTITY_AGENT);
    // A copy with another root and serial stands for a second handset. The IMEI stays the same, so
    // the serial is what keeps the two apart in the results.
    RunRecord second = r;
    second.root = r.root + "/second";
    second.handset.serial = "FAKE0002";

    std::string json_file = root.host("/results.json"), junit_file = root.host("/results.xml"),
                error;
    std::vector<RunRecord> runs = {r, second};
    // By default nlohmann's dump throws on invalid UTF-8, which the version text contains. The
    // replace handler writes U+FFFD instead, and the false before it leaves valid non-ASCII text
    // unescaped.
    ASSERT_EQ(
        results_write_file(json_file,
                           results_json(runs).dump(
                               2, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                           &error),
        0)
        << error;
    ASSERT_EQ(results_write_file(junit_file, results_junit(runs), &error), 0) << error;
    expect_valid_results(json_file, junit_file);

    nlohmann::json doc = nlohmann::json::parse(root.read("/results.json"));
    EXPECT_EQ(doc["verdict"], "failed");
    ASSERT_EQ(doc["runs"].size(), 2u);
    const auto &run0 = doc["runs"][0];
    EXPECT_EQ(run0["plan"]["name"], "results");
    EXPECT_EQ(run0["plan"]["sha256"], plan.sha256);
    EXPECT_EQ(run0["handset"]["root"], root.path());
    // The handset answered with both a serial and an IMEI, and the key is made from the serial.
    EXPECT_EQ(run0["handset"]["key"], "serial:FAKE0001");
    EXPECT_EQ(run0["handset"]["imei"], "356938035643809");
    EXPECT_EQ(run0["steps"][5]["polls"], 3);
    EXPECT_EQ(run0["steps"][5]["frames"].size(), 3u);
    // Frames are written as hex, two digits a byte. The two literals are joined by the compiler,
    // and the end, 10 02, is the scan's sub-command and op.
    EXPECT_EQ(run0["steps"][5]["frames"][0]["sent"],
              "0000000009003810"
              "02");
    EXPECT_EQ(run0["steps"][5]["frames"][0]["result"], -1);
    EXPECT_EQ(run0["steps"][3]["answer"]["values"]["status"], 1);
    EXPECT_EQ(run0["steps"][3]["reason"], "sensor 42: failed");
    // Every value a step checks, with its unit and limits, in the results and the failure.
    EXPECT_EQ(run0["steps"][1]["measurements"], nlohmann::json::parse(R"([
        {"name": "count", "unit": "", "expected": 2, "value": 2, "outcome": "passed"},
        {"name": "level", "unit": "dBm", "min": -50, "value": -61, "outcome": "failed"}])"));
    EXPECT_EQ(run0["steps"][1]["reason"], "level -61 dBm is below the minimum -50 dBm");
    EXPECT_EQ(run0["steps"][2]["verdict"], "error");
    EXPECT_EQ(run0["counts"]["errors"], 1);

    // The strict schema's shape, as a CI reader sees it: cases named by their steps, the link's
    // loss an error, the measurements properties of the handset's suite.
    std::string xml = root.read("/results.xml");
    // The class name is the plan's name and the serial joined by a dot, so the same step on two
    // handsets gives two distinct cases.
    EXPECT_NE(xml.find("<testcase name=\"levels\" classname=\"results.FAKE0001\""),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<testcase name=\"levels\" classname=\"results.FAKE0002\""),
              std::string::npos);
    EXPECT_NE(xml.find("<error message=\"link: the agent closed the link"), std::string::npos);
    EXPECT_NE(xml.find("<property name=\"levels: level\" value=\"level -61 dBm (at least -50 "
                       "dBm): failed\"/>"),
              std::string::npos);
    EXPECT_NE(xml.find("<failure message=\"level -61 dBm is below the minimum -50 dBm\" "
                       "type=\"measurement\">"),
              std::string::npos);

    // An XML parser turns a raw newline inside an attribute value into a space, so it has to be
    // written as a character reference to survive.
    EXPECT_EQ(results_xml_escape("a<b>&\"'\n", true), "a&lt;b&gt;&amp;&quot;&apos;&#10;");
    // XML 1.0 allows the control character 01 not even as a reference, and ff is not UTF-8. Each
    // of the two bytes becomes one U+FFFD, which is ef bf bd in UTF-8.
    EXPECT_EQ(results_xml_escape("\x01\xff ok 测", false), "\xef\xbf\xbd\xef\xbf\xbd ok 测");
}

TEST_F(PlanRunnerTest, ARecordReplaysToTheSameAnswersAndShowsWhatChanged) {
    const char *text = R"({"steps": [
        {"name": "pin", "command": "gpio", "args": "read 5 1"},
        {"name": "scan", "command": "wifi", "args": "scan", "poll": {"interval": 0.01, "timeout": 2}},
        {"name": "levels", "command": "wifi", "args": "levels",
         "expect": {"values": {"level": {"min": -70, "unit": "dBm"}}}}
    ]})";
    std::string file = root.host("/run.record"), error;
    RecordFile rec;
    ASSERT_EQ(record_open(&rec, file, &error), 0) << error;
    // The callbacks capture nothing and get their state through a context pointer. Both pointers
    // stay good during the run: run() parses the text again into the same plan object.
    struct Ctx {
        RecordFile *rec;
        const Plan *plan;
    } ctx{&rec, &plan};
    PlanRunOptions opt;
    opt.frame = [](void *c, size_t step, const PlanFrame &f) {
        Ctx *x = static_cast<Ctx *>(c);
        // Step 0 stands for the version and identity questions asked before the plan's first step,
        // so plan steps count from 1 and the name is found at step - 1. The run number 1 has to
        // match the one given at the run's start and end.
        record_frame(x->rec, 1, step, step ? x->plan->steps[step - 1].name : "identify", f);
    };
    opt.frame_ctx = &ctx;
    opt.step_done = [](void *c, const RunRecord &record, size_t step) {
        record_step(static_cast<Ctx *>(c)->rec, 1, record, step);
    };
    opt.step_done_ctx = &ctx;
    ScriptedHandset recorded;
    ASSERT_EQ(plan_parse(text, "t.json", &plan, &error), 0);
    RunRecord head;
    head.root = root.path();
    // The start goes into the file before any frame, as the loader refuses a frame whose run it
    // has not met. The run's own record does not exist yet, so a bare one carries the root.
    record_run_start(&rec, 1, plan, head);
    RunRecord r = run(text, &recorded, opt);
    record_run_end(&rec, 1, r);
    ASSERT_EQ(record_close(&rec, &error), 0) << error;
    ASSERT_EQ(r.verdict, PLAN_PASSED);

    std::vector<RecordedRun> runs;
    ASSERT_EQ(replay_load(file, &runs, &error), 0) << error;
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].frames.size(), 7u) << "version and identity, pin, three polls, levels";
    // After version, identity and pin at 0 to 2, the polls are frames 3 to 5. The interval of 0.01
    // s is stored as 10 ms with each repeated question.
    EXPECT_EQ(runs[0].frames[3].result, -1);
    EXPECT_TRUE(runs[0].frames[5].poll);
    EXPECT_EQ(runs[0].frames[5].poll_interval_ms, 10);

    // Runs `how` on a link that an agent answering as `h` connects to.
    auto on_agent = [&](ScriptedHandset *h,
                        const std::function<int(StationConn *, ReplayOptions)> &how) {
        // Each replay gets a fresh listener and agent. The handset is passed in, so what it has
        // counted lasts from one replay to the next if the caller reuses it.
        StationConn conn;
        EXPECT_EQ(station_listen(&conn, &error), 0) << error;
        FakeAgent agent(
            [h](uint8_t sub, const std::vector<uint8_t> &p) { return h->answer(sub, p); });
        ReplayOptions ro;
        ro.connect_ms = 2000;
        int status = how(&conn, ro);
        station_close(&conn);
        return status;
    };
    auto replay = [&](ScriptedHandset *h, ReplayReport *report) {
        return on_agent(h, [&](StationConn *conn, ReplayOptions ro) {
            return replay_run(runs[0], conn, ro, report);
        });
    };
    ScriptedHandset same;
    ReplayReport report;
    EXPECT_EQ(replay(&same, &report), 0) << report.error;
    // The seven recorded frames make five comparisons, because the three polls of the scan are
    // judged as one series by how it ends.
    EXPECT_EQ(report.same, 5u) << "version, identity, pin, the scan's series, levels";
    EXPECT_EQ(report.different, 0u);
    EXPECT_EQ(same.asked["10/02"], 3) << "the series is polled again until the scan is ready";

    ScriptedHandset changed;
    // A single read never gets near 1000, so the pin stays low. That changes outcome 2, which
    // follows version and identity.
    changed.gpio5_from = 1000;
    EXPECT_EQ(replay(&changed, &report), 1);
    EXPECT_EQ(report.different, 1u);
    ASSERT_EQ(report.outcomes.size(), 5u);
    EXPECT_FALSE(report.outcomes[2].same);
    EXPECT_EQ(report.outcomes[2].received, (std::vector<uint8_t>{0}));

    // Judged by the recorded plan, a level that moved within its limits is the same; one that
    // left them is not, and says why.
    ASSERT_EQ(runs[0].steps.size(), 3u);
    EXPECT_EQ(runs[0].steps[2].measurements[0].value, -61);
    Plan recorded_plan;
    // The plan comes from the record's own text, so a replay can be judged without the plan file.
    // The equal hash shows that the text was stored unchanged.
    ASSERT_EQ(plan_parse(runs[0].plan_text, runs[0].plan_file, &recorded_plan, &error), 0);
    EXPECT_EQ(recorded_plan.sha256, runs[0].plan_sha256);
    auto judged = [&](ScriptedHandset *h, JudgedReplay *report) {
        return on_agent(h, [&](StationConn *conn, ReplayOptions ro) {
            return replay_judged(runs[0], recorded_plan, conn, ro, nullptr, nullptr, report);
        });
    };
    ScriptedHandset moved;
    // -66 is still above the minimum of -70, so the step passes as it did at -61, while the raw
    // bytes of the answer differ.
    moved.level = -66;
    JudgedReplay judged_report;
    EXPECT_EQ(replay(&moved, &report), 1) << "its bytes differ";
    // The handset was already asked for three scans by the replay before, so its scan is ready at
    // the first question now. The step still counts as the same, since its verdict is.
    EXPECT_EQ(judged(&moved, &judged_report), 0) << judged_report.error;
    // Judged replays count the plan's steps, not questions, hence 3 here and 5 above.
    EXPECT_EQ(judged_report.same, 3u);
    ScriptedHandset weak;
    weak.level = -80;
    EXPECT_EQ(judged(&weak, &judged_report), 1);
    ASSERT_EQ(judged_report.steps.size(), 3u);
    const StepReplay &levels = judged_report.steps[2];
    EXPECT_FALSE(levels.same);
    EXPECT_EQ(levels.recorded, PLAN_PASSED);
    EXPECT_EQ(levels.now, PLAN_FAILED);
    EXPECT_EQ(levels.reason, "level -80 dBm is below the minimum -70 dBm");

    // The header is valid but no run was started, so the frame on the second line belongs to
    // nothing. Loading fails and names the file and the line, counted from 1.
    root.write("/broken.record",
               "{\"type\": \"record\", \"format\": \"station-record\", \"version\": 1}\n"
               "{\"type\": \"frame\", \"run\": 1, \"sent\": \"00\"}\n");
    EXPECT_EQ(replay_load(root.host("/broken.record"), &runs, &error), -1);
    EXPECT_NE(error.find("broken.record: line 2: a frame without its run"), std::string::npos)
        << error;
}

}  // namespace
