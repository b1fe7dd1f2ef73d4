// Test plans as files: what a plan may say, the errors that name the step and the field, the
// criteria that judge an answer, the values taken from answers, and the plan's digest.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "station/plan.h"
#include "station/plan_digest.h"
#include "station/plan_runner.h"
#include "station/plan_values.h"
#include "tests/support/child_process.h"

namespace {

// A plan of one step with the given fields (a JSON object's inside).
std::string one_step(const std::string &fields) {
    // The fields are pasted after the name, so they must hold at least one member and no comma at
    // either end: passing "command": "version" gives a step with the two members name and command.
    // The fixed name is why the messages expected below speak of step 1 ("probe").
    return "{\"steps\": [{\"name\": \"probe\", " + fields + "}]}";
}

TEST(PlanParse, ReadsStepsWithTheirDefaultsAndForms) {
    const char *text = R"({
      "name": "line 3",
      "defaults": {"timeout": 2.5, "retries": 1, "on_failure": "stop"},
      "steps": [
        {"command": "gpio", "args": ["read", 5, 1], "expect": {"values": {"level": 1}}},
        {"name": "scan", "command": "wifi", "args": "scan", "poll": {"timeout": 3},
         "on_failure": "continue", "retries": 0, "timeout": 1, "wait": 0.25},
        {"name": "levels", "command": "wifi", "args": ["levels"], "needs": ["scan"],
         "expect": {"result": 20, "bytes": "00 11 ?? 33", "text": "point",
                    "values": {"level": {"min": -70, "max": 0}, "s32:6": {"equals": -61}}}},
        {"name": "off", "command": "wifi", "args": ["close"], "always": true, "needs": "scan"}
      ]})";
    Plan plan;
    std::string error;
    ASSERT_EQ(plan_parse(text, "dir/line3.json", &plan, &error), 0) << error;
    EXPECT_EQ(plan.name, "line 3");
    // The digest is taken over the text exactly as it was handed in, not over the parsed steps, so
    // a change of spacing alone gives another digest.
    EXPECT_EQ(plan.sha256, plan_sha256(text));
    ASSERT_EQ(plan.steps.size(), 4u);

    const PlanStep &gpio = plan.steps[0];
    EXPECT_EQ(gpio.name, "gpio read 5 1") << "a step without a name is called by its words";
    EXPECT_EQ(gpio.request.sub_cmd, 0x07);
    EXPECT_EQ(gpio.request.payload, (std::vector<uint8_t>{0x00, 5, 1}));
    // This step sets no timeout, so it takes the 2.5 of the plan's defaults. Plans count in
    // seconds and PlanStep in milliseconds, hence 2500.
    EXPECT_EQ(gpio.reply_ms, 2500);
    EXPECT_EQ(gpio.retries, 1);
    EXPECT_EQ(gpio.on_failure, PLAN_STOP);
    // The step gives limits on values but no result, so success of the command is still required
    // of it. The levels step further down gives a result and gets -1 here instead. The bare number
    // 1 for level is the short form of an equals limit.
    EXPECT_EQ(gpio.expect.ok, 1);
    ASSERT_EQ(gpio.expect.limits.size(), 1u);
    EXPECT_TRUE(gpio.expect.limits[0].has_equals);

    // This step sets each of the three defaults itself, and its own fields win. The explicit 0 for
    // retries matters most: if the parser took zero for "not given", the default of 1 would come
    // back.
    const PlanStep &scan = plan.steps[1];
    EXPECT_EQ(scan.request.payload, (std::vector<uint8_t>{0x02}));
    EXPECT_EQ(scan.poll_interval_ms, 500) << "the default interval";
    EXPECT_EQ(scan.poll_timeout_ms, 3000);
    EXPECT_EQ(scan.on_failure, PLAN_CONTINUE);
    EXPECT_EQ(scan.retries, 0);
    EXPECT_EQ(scan.reply_ms, 1000);
    EXPECT_EQ(scan.wait_ms, 250);

    // This parse goes into the same Plan, whose steps are replaced, so the references gpio and
    // scan taken above must not be used from here on.
    ASSERT_EQ(plan_parse(R"({"steps": [{"name": "own", "command": "wifi", "args": "scan --wait 4"},
        {"name": "polled", "command": "bt", "args": "search", "poll": {"interval": 1, "timeout": 9}}]})",
                         "p.json", &plan, &error),
              0)
        << error;
    // The --wait 4 among the command's own words becomes the poll's limit of 4000 ms, asked every
    // 200 ms. The 500 ms seen above belongs to a "poll" object that leaves out its interval.
    EXPECT_EQ(plan.steps[0].poll_interval_ms, 200) << "a search without a poll asks as it would";
    EXPECT_EQ(plan.steps[0].poll_timeout_ms, 4000);
    EXPECT_EQ(plan.steps[1].poll_timeout_ms, 9000) << "the step's own poll comes first";
    // The first plan is parsed again because the checks that follow read its third and fourth
    // steps, and the parse before this one left a plan of only two.
    ASSERT_EQ(plan_parse(text, "dir/line3.json", &plan, &error), 0) << error;

    const PlanStep &levels = plan.steps[2];
    EXPECT_EQ(levels.expect.limits[0].unit, "dBm") << "every limit knows its value's unit";
    EXPECT_EQ(levels.expect.ok, -1) << "a result given judges the answer by itself";
    EXPECT_EQ(levels.expect.result, 20);
    EXPECT_EQ(levels.expect.bytes, (std::vector<int>{0x00, 0x11, -1, 0x33}));
    // Names in "needs" are resolved to positions counted from 0, so "scan", the second step,
    // becomes 1. The list form used here and the single text used by the last step give the same
    // result.
    EXPECT_EQ(levels.needs, (std::vector<size_t>{1}));
    EXPECT_TRUE(plan.steps[3].always);
    EXPECT_EQ(plan.steps[3].needs, (std::vector<size_t>{1}));

    ASSERT_EQ(plan_parse(one_step("\"command\": \"version\""), "dir/line3.json", &plan, &error), 0);
    EXPECT_EQ(plan.name, "line3") << "a plan without a name is called by its file";
}

// Messages count steps from 1, unlike the positions in PlanStep. The name rows cover given names
// and derived ones: sensor with the list [1] and sensor with the text "1" are both called "sensor
// 1" and so collide. The row where a step needs "probe" is that step naming itself, which is
// refused because only earlier steps count.
TEST(PlanParse, ErrorsNameTheStepAndTheField) {
    // Each text has one fault, and message is a part of the error expected for it. In the first
    // row the text is 11 characters long and breaks off after the bracket, so the error points at
    // column 12, just past the end.
    const struct {
        std::string text;
        const char *message;
    } cases[] = {
        {"{\"steps\": [", "p.json: line 1, column 12: not valid JSON"},
        {"{\n  \"steps\": [\n    {\"command\": \"version\",,}\n  ]}", "p.json: line 3, column"},
        {"[]", "p.json: plan: must be a JSON object"},
        {"{\"steps\": []}", "p.json: steps: must be a list of at least one step"},
        {"{\"stpes\": []}", "p.json: stpes: unknown field"},
        {"{\"defaults\": {\"retries\": -1}, \"steps\": [{\"command\": \"version\"}]}",
         "p.json: defaults.retries: must be a whole number from 0 to 100"},
        {"{\"steps\": [{\"command\": \"version\"}, 7]}", "p.json: step 2: step: must be an object"},
        {one_step("\"args\": []"), "step 1 (\"probe\"): command: is missing"},
        {one_step("\"command\": \"teleport\""),
         "step 1 (\"probe\"): command: \"teleport\" is not a station command (send, version"},
        {one_step("\"command\": \"gpio\", \"args\": [\"read\", 5]"),
         "step 1 (\"probe\"): args: usage: station gpio read PIN SELECTOR"},
        {one_step("\"command\": \"gpio\", \"args\": [\"read\", 5, true]"),
         "step 1 (\"probe\"): args[2]: must be a text or a whole number"},
        {one_step("\"command\": \"version\", \"expct\": {}"),
         "step 1 (\"probe\"): expct: unknown field (known: name"},
        {one_step("\"command\": \"version\", \"expect\": {\"bytes\": \"0g\"}"),
         "step 1 (\"probe\"): expect.bytes: must be hexadecimal bytes"},
        {one_step("\"command\": \"version\", \"expect\": {\"result\": 1.5}"),
         "step 1 (\"probe\"): expect.result: must be a whole number"},
        {one_step("\"command\": \"wifi\", \"args\": [\"levels\"], \"expect\": {\"values\": "
                  "{\"levle\": 1}}"),
         "step 1 (\"probe\"): expect.values.levle: this command's answer has no such value (it has "
         "result, length, count, level, weakest"},
        {one_step("\"command\": \"wifi\", \"args\": [\"levels\"], \"expect\": {\"values\": "
                  "{\"level\": {\"min\": 0, \"max\": -10}}}"),
         "step 1 (\"probe\"): expect.values.level: min is above max"},
        {one_step("\"command\": \"wifi\", \"args\": [\"levels\"], \"expect\": {\"values\": "
                  "{\"level\": {\"least\": 0}}}"),
         "step 1 (\"probe\"): expect.values.level.least: unknown field"},
        {one_step("\"command\": \"audio\", \"args\": \"record back\", \"expect\": {\"values\": "
                  "{\"tone_hz\": {\"min\": 1.8, \"max\": 2.2, \"unit\": \"kHz\"}}}"),
         "step 1 (\"probe\"): expect.values.tone_hz.unit: \"kHz\" is not the unit of tone_hz (Hz)"},
        {one_step("\"command\": \"wifi\", \"args\": [\"levels\"], \"expect\": {\"values\": "
                  "{\"count\": {\"min\": 1, \"unit\": \"dBm\"}}}"),
         "step 1 (\"probe\"): expect.values.count.unit: \"dBm\" is not the unit of count (a plain "
         "number, without a unit)"},
        {one_step("\"command\": \"wifi\", \"args\": [\"levels\"], \"expect\": {\"values\": "
                  "{\"level\": {\"min\": 1, \"unit\": 5}}}"),
         "step 1 (\"probe\"): expect.values.level.unit: must be a text"},
        {one_step("\"command\": \"wifi\", \"args\": [\"scan\"], \"poll\": {\"interval\": 0}"),
         "step 1 (\"probe\"): poll.timeout: is missing"},
        {one_step("\"command\": \"wifi\", \"args\": [\"scan\"], \"poll\": {\"interval\": 0, "
                  "\"timeout\": 5}"),
         "step 1 (\"probe\"): poll.interval: must be a number of seconds above 0"},
        {one_step("\"command\": \"wifi\", \"args\": [\"scan\"], \"poll\": {\"interval\": 6, "
                  "\"timeout\": 5}"),
         "step 1 (\"probe\"): poll.interval: is longer than poll.timeout"},
        {one_step("\"command\": \"version\", \"on_failure\": \"panic\""),
         "step 1 (\"probe\"): on_failure: must be \"continue\" or \"stop\""},
        {one_step("\"command\": \"version\", \"timeout\": \"soon\""),
         "step 1 (\"probe\"): timeout: must be a number of seconds above 0"},
        {one_step("\"command\": \"version\", \"wait\": -1"),
         "step 1 (\"probe\"): wait: must be a number of seconds from 0"},
        {one_step("\"command\": \"version\", \"needs\": \"probe\""),
         "step 1 (\"probe\"): needs: no earlier step is called \"probe\""},
        {one_step("\"command\": \"version\", \"always\": 1"),
         "step 1 (\"probe\"): always: must be true or false"},
        {"{\"steps\": [{\"name\": \"a\", \"command\": \"version\"}, {\"command\": \"tcard\"}, "
         "{\"name\": \"a\", \"command\": \"tcard\"}]}",
         "p.json: step 3 (\"a\"): name: step 1 has the same name"},
        {"{\"steps\": [{\"command\": \"sensor\", \"args\": [1]}, {\"command\": \"sensor\", "
         "\"args\": \"1\"}]}",
         "p.json: step 2 (\"sensor 1\"): name: step 1 has the same name"},
    };
    // Plan and error are made anew for each case, so a message left over from one case cannot
    // satisfy the next.
    for (const auto &c : cases) {
        Plan plan;
        std::string error;
        EXPECT_EQ(plan_parse(c.text, "p.json", &plan, &error), -1) << c.text;
        // The message is searched for anywhere in the error: some rows leave out the file name in
        // front, and others stop before a long list of known names, so adding a command or a field
        // at the end of such a list does not break them.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << "\n -> " << error;
    }
    Plan plan;
    std::string error;
    EXPECT_EQ(plan_load("/nonexistent/plan.json", &plan, &error), -1);
    EXPECT_NE(error.find("cannot read plan /nonexistent/plan.json"), std::string::npos) << error;
}

TEST(PlanParse, BytePatterns) {
    std::vector<int> p;
    ASSERT_TRUE(plan_parse_byte_pattern("00 5a ??", &p));
    EXPECT_EQ(p, (std::vector<int>{0, 0x5a, -1}));
    EXPECT_TRUE(plan_bytes_match(p, {0x00, 0x5a, 0x17}));
    EXPECT_FALSE(plan_bytes_match(p, {0x00, 0x5b, 0x17}));
    EXPECT_FALSE(plan_bytes_match(p, {0x00, 0x5a})) << "the count counts";
    EXPECT_EQ(plan_pattern_text(p), "005a??");
    ASSERT_TRUE(plan_parse_byte_pattern("", &p));
    EXPECT_TRUE(plan_bytes_match(p, {}));
    // These are half a byte, a byte with a 0x prefix, a wildcard for half a byte only, and letters
    // that are not hexadecimal. A wildcard covers a whole byte or nothing.
    for (const char *bad : {"0", "0x5a", "?5", "zz"})
        EXPECT_FALSE(plan_parse_byte_pattern(bad, &p)) << bad;
}

// A step of the table by its words, with criteria.
PlanStep step_of(const std::string &words, const std::string &expect) {
    // The words are split at the first space: "gpio read 5 1" becomes the command gpio with the
    // args text "read 5 1", and "headset" gets an empty args text. Nothing is escaped for JSON, so
    // the words must not contain quotes or backslashes, and expect must be a complete JSON object
    // or empty.
    Plan plan;
    std::string error;
    std::string text =
        "{\"steps\": [{\"command\": \"" + words.substr(0, words.find(' ')) + "\", \"args\": \"" +
        (words.find(' ') == std::string::npos ? "" : words.substr(words.find(' ') + 1)) + "\"" +
        (expect.empty() ? "" : ", \"expect\": " + expect) + "}]}";
    // This has to be EXPECT: the ASSERT macros return without a value and do not compile in a
    // function that returns a step. After a failed parse the code therefore goes on, and the next
    // line must cope with a plan that has no steps.
    EXPECT_EQ(plan_parse(text, "t.json", &plan, &error), 0) << error;
    return plan.steps.empty() ? PlanStep() : plan.steps[0];
}

// Each access point takes ten bytes: six of address, then the level as a signed 32-bit number, low
// byte first. So c3 ff ff ff at offset 6 is -61 and a6 ff ff ff at offset 16 is -90, which is what
// s32:6 and s32:16 read. s32:26 would need 30 bytes, and the answer has 20.
TEST(PlanJudge, EveryCriterionMustHold) {
    // Two access points: -61 dBm and -90 dBm.
    StationResponse aps{20, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xc3, 0xff, 0xff, 0xff,
                             0xa4, 0x56, 0x02, 0x7e, 0x19, 0xc3, 0xa6, 0xff, 0xff, 0xff}};
    StationResponse none{-1, {}};
    // The rows with result -1 show how the criteria combine. Expecting result -1 alone lets the
    // failed answer pass, because a given result replaces the demand for success; adding "ok":
    // true brings that demand back, and the same answer fails.
    const struct {
        const char *words;
        std::string expect;
        StationResponse rsp;
        bool pass;
        const char *reason;
    } cases[] = {
        {"wifi levels", "", aps, true, ""},
        {"wifi levels", "", none, false, "failed (agent result -1)"},
        {"wifi levels", "{\"values\": {\"count\": 2, \"level\": {\"min\": -70}}}", aps, true, ""},
        {"wifi levels", "{\"values\": {\"level\": {\"min\": -50}}}", aps, false,
         "level -61 dBm is below the minimum -50 dBm"},
        {"wifi levels", "{\"values\": {\"weakest\": {\"min\": -85}}}", aps, false,
         "weakest -90 dBm is below the minimum -85 dBm"},
        {"wifi levels", "{\"values\": {\"count\": {\"max\": 1}}}", aps, false,
         "count 2 is above the maximum 1"},
        {"wifi levels", "{\"values\": {\"s32:16\": -90, \"byte:0\": 0}}", aps, true, ""},
        {"wifi levels", "{\"values\": {\"s32:26\": -90}}", aps, false, "the answer has no s32:26"},
        {"wifi levels", "{\"values\": {\"level\": {\"min\": -70}}}", none, false,
         "failed (agent result -1)"},
        {"wifi levels", "{\"result\": -1}", none, true, ""},
        {"wifi levels", "{\"result\": -1, \"ok\": true}", none, false, "failed (agent result -1)"},
        {"wifi levels", "{\"result\": 20}", none, false, "agent result -1, expected 20"},
        {"wifi levels", "{\"ok\": false}", none, true, ""},
        {"wifi levels", "{\"ok\": false}", aps, false,
         "expected a failure, the answer was: 2 access points"},
        {"wifi levels", "{\"bytes\": \"001122334455 ???????? a456027e19c3 a6ffffff\"}", aps, true,
         ""},
        {"wifi levels", "{\"bytes\": \"001122334455\"}", aps, false,
         "response bytes \"001122334455c3ffffffa456027e19c3a6ffffff\", expected \"001122334455\""},
        {"wifi levels", "{\"text\": \"00:11:22:33:44:55 -61 dBm\"}", aps, true, ""},
        {"wifi levels", "{\"text\": \"Guest\"}", aps, false,
         "the answer \"2 access points\" lacks \"Guest\""},
        {"gps satellites",
         "{\"values\": {\"satellites\": {\"min\": 3}}}",
         {1, {2}},
         false,
         "satellites 2 is below the minimum 3"},
        {"gps satellites", "{\"values\": {\"satellites\": {\"min\": 3}}}", {1, {3}}, true, ""},
    };
    for (const auto &c : cases) {
        PlanStep step = step_of(c.words, c.expect);
        // step_of returns an empty step when its plan does not parse, so the command is checked
        // before decode is called through it.
        ASSERT_NE(step.cmd, nullptr) << c.words;
        std::string text, reason;
        // The judge does not decode by itself: it is handed the outcome and the text made here
        // along with the raw answer. The "text" criterion searches that text, while "bytes" is
        // compared with the response.
        StationOutcome outcome = step.cmd->decode(step.request, c.rsp, &text);
        EXPECT_EQ(plan_judge(step, outcome, text, c.rsp, &reason), c.pass)
            << c.expect << " " << reason;
        // Position 0 means the reason must begin with the expected words; more may follow. An
        // empty expectation is found at 0 in every string, so the reason of a passing row is not
        // checked here.
        EXPECT_EQ(reason.find(c.reason), 0u) << c.expect << " -> " << reason;
    }
}

TEST(PlanValues, TakenFromTheAgentsLayouts) {
    auto value = [](const std::string &words, const StationResponse &rsp, const char *name) {
        PlanStep step = step_of(words, "");
        // The return value of plan_value_of is not looked at. This odd number shows through
        // instead when v was not set, which is how the failed satellites answer below is seen to
        // have no count.
        double v = -12345;
        plan_value_of(step.request, rsp, name, &v);
        return v;
    };
    EXPECT_EQ(value("gpio read 5 1", {1, {1}}, "level"), 1);
    EXPECT_EQ(value("i2c read 2 0x3c 0", {2, {0, 0x5a}}, "value"), 0x5a);
    // The same six bytes are read twice, for two names: 115 stands at byte 3 and the row 1 at byte
    // 1.
    EXPECT_EQ(value("keypad read", {6, {0, 1, 0, 115, 0, 36}}, "key"), 115);
    EXPECT_EQ(value("keypad read", {6, {0, 1, 0, 115, 0, 36}}, "row"), 1);
    EXPECT_EQ(value("headset", {1, {2}}, "state"), 2);
    EXPECT_EQ(value("bt fetch", {6, {1, 2, 3, 4, 5, 6}}, "count"), 1);
    EXPECT_EQ(value("sensor 1", {1, {1}}, "status"), 1);
    EXPECT_EQ(value("version", {3, {'a', 'b', 'c'}}, "length"), 3);
    EXPECT_EQ(value("gps satellites", {-1, {}}, "satellites"), -12345) << "a failure has no count";
    EXPECT_EQ(value("gps satellites", {-1, {}}, "result"), -1);
    // 400 Hz at 16000 Hz: 40 samples a period, a square wave of level 1000.
    StationResponse tone{1600, {}};
    // The sign changes every 20 samples, so a period is 40 samples and 16000 / 40 gives 400 Hz.
    // The 800 samples make 20 whole periods and 1600 bytes, which is the result set above.
    for (int i = 0; i < 800; i++) {
        int16_t s = (i / 20) % 2 ? -1000 : 1000;
        // Samples go in low byte first: 1000 is 0x03e8 and becomes e8 03, and -1000 becomes 18 fc.
        // Swapping the two pushes would change both the peak and the wave.
        tone.bytes.push_back((uint8_t)s);
        tone.bytes.push_back((uint8_t)(s >> 8));
    }
    EXPECT_NEAR(value("audio record builtin", tone, "tone_hz"), 400, 10);
    EXPECT_EQ(value("audio record builtin", tone, "peak"), 1000);

    // The table's forms are the commands' own: the words ask for an answer with those values.
    for (const auto &form : plan_value_forms()) {
        PlanStep step = step_of(form.words, "");
        ASSERT_NE(step.cmd, nullptr) << form.words;
        // Each entry pairs a value's name with its unit. Checking both against the request parsed
        // from the form's words keeps the table from drifting away from what the commands really
        // answer.
        for (const auto &v : form.values) {
            EXPECT_TRUE(plan_value_known(step.request, v.first)) << form.words << " " << v.first;
            EXPECT_EQ(plan_value_unit(step.request, v.first), v.second) << form.words;
        }
        EXPECT_NE(plan_values_help(form.words).find(std::string(form.shown) + ": "),
                  std::string::npos)
            << form.words;
    }
    EXPECT_NE(plan_values_help("wifi").find("  wifi levels: count, level (dBm), weakest (dBm)\n"),
              std::string::npos)
        << plan_values_help("wifi");
    EXPECT_NE(plan_values_help("lcd").find("every answer: result, length (bytes)"),
              std::string::npos);
    // The argument filters the help by command: lcd still gets the values that every answer has,
    // but no line of another command.
    EXPECT_EQ(plan_values_help("lcd").find("wifi"), std::string::npos);

    // Whether a name is known is decided from the request alone, before there is an answer.
    // Offsets such as byte:0 are accepted beside the command's own names, but the part after the
    // colon must be a number.
    PlanStep gpio = step_of("gpio read 5 1", "");
    EXPECT_TRUE(plan_value_known(gpio.request, "level"));
    EXPECT_TRUE(plan_value_known(gpio.request, "byte:0"));
    EXPECT_FALSE(plan_value_known(gpio.request, "satellites"));
    EXPECT_FALSE(plan_value_known(gpio.request, "byte:x"));
}

// The plan shipped with the station follows the schema that editors check plans with.
TEST(PlanParse, TheFullPlanFollowsItsSchema) {
    std::string plans = std::string(TESTS_SOURCE_DIR) + "/../station/plans/";
    // With -c, the two paths arrive as sys.argv[1] and sys.argv[2]. A faulty schema or a plan that
    // breaks it raises an exception, which ends Python with a status other than 0. The test needs
    // python3 with a jsonschema package that knows Draft 2020-12.
    ChildProcess check({"python3", "-c",
                        "import json, sys, jsonschema\n"
                        "schema = json.load(open(sys.argv[1]))\n"
                        "jsonschema.Draft202012Validator.check_schema(schema)\n"
                        "jsonschema.validate(json.load(open(sys.argv[2])), schema,\n"
                        "                    cls=jsonschema.Draft202012Validator)\n",
                        plans + "plan.schema.json", plans + "full.json"});
    EXPECT_EQ(check.wait(20000), 0) << check.output() << check.errors();
    Plan plan;
    std::string error;
    // The schema and the parser are two separate descriptions of a plan, so the shipped plan has
    // to satisfy both; a new field must be added to each of them.
    EXPECT_EQ(plan_load(plans + "full.json", &plan, &error), 0) << error;
}

TEST(PlanDigest, IsSha256) {
    EXPECT_EQ(plan_sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(plan_sha256("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits the first padded block.
    EXPECT_EQ(plan_sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes are exactly 15625 blocks of 64, so the padding fills a block of its own
    // after the data.
    EXPECT_EQ(plan_sha256(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
