// Steps that ask the operator: the plan's "prompt" field and its errors, every answer the
// runner can get (yes, no, none in time, no one to ask, a stop) and what each makes of the
// step, the answer kept in the results (JSON by its schema, JUnit, CSV, the journal's form),
// the terminal's own questions on a pseudo terminal, and `station plan` without a terminal.
#include <atomic>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "station/plan.h"
#include "station/plan_runner.h"
#include "station/prompt_terminal.h"
#include "station/results.h"
#include "tests/station/plan_fake_agent.h"
#include "tests/station/results_check.h"
#include "tests/support/child_process.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_root.h"

namespace {

// The tests count on this order: step 0 asks, and step 1 does not. The second step is marked
// "always" so that it runs, and the tone is stopped, even when the first one fails or ends in an
// error.
const char kPromptPlan[] = R"({"name": "prompted", "steps": [
    {"name": "speaker tone", "command": "audio", "args": "play speaker tone mono",
     "prompt": {"text": "Is the speaker tone audible?", "timeout": 5}},
    {"name": "speaker stop", "command": "audio", "args": "stop", "always": true}
]})";

TEST(PlanPrompt, APromptIsAQuestionOrAnObjectWithItsTimeLimit) {
    Plan plan;
    std::string error;
    ASSERT_EQ(plan_parse(kPromptPlan, "p.json", &plan, &error), 0) << error;
    EXPECT_EQ(plan.steps[0].prompt, "Is the speaker tone audible?");
    EXPECT_EQ(plan.steps[0].prompt_ms, 5000);
    EXPECT_TRUE(plan.steps[1].prompt.empty());

    ASSERT_EQ(plan_parse(R"({"steps": [{"command": "version", "prompt": "Lit?"}]})", "p.json",
                         &plan, &error),
              0)
        << error;
    EXPECT_EQ(plan.steps[0].prompt, "Lit?");
    EXPECT_EQ(plan.steps[0].prompt_ms, PLAN_PROMPT_DEFAULT_MS);
}

TEST(PlanPrompt, ABadPromptIsRefusedWithItsField) {
    const struct {
        const char *prompt;
        const char *message;
    } cases[] = {
        {R"("")", "prompt: is an empty question"},
        {R"(7)", "prompt: must be the question, or an object of text and timeout"},
        {R"({"timeout": 3})", "prompt.text: is missing (the question)"},
        {R"({"text": "Lit?", "timeout": 0})",
         "prompt.timeout: must be a number of seconds above 0"},
        {R"({"text": "Lit?", "wait": 1})", "prompt.wait: unknown field (known: text, timeout)"},
    };
    for (const auto &c : cases) {
        Plan plan;
        std::string error;
        // The prompt is pasted in as raw JSON, not as a quoted text, so that a row can hold a
        // number or an object as well as a string.
        std::string text =
            std::string(R"({"steps": [{"command": "version", "prompt": )") + c.prompt + "}]}";
        EXPECT_EQ(plan_parse(text, "p.json", &plan, &error), -1) << c.prompt;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.prompt << ": " << error;
    }
}

// What the operator says, for the runner's ask callback.
struct Operator {
    PromptAnswer answer = PROMPT_YES;
    int asked = 0;
    int timeout_ms = 0;
    std::string question;
};

PromptAnswer operator_ask(void *ctx, const Plan &plan, size_t step, const RunRecord &,
                          int timeout_ms, std::string *by, std::string *why) {
    // The runner passes ctx through untouched, so it must be the Operator that was set as ask_ctx.
    // What was asked is noted before answering, which lets a test check the count, the time limit
    // and the question afterwards.
    Operator *o = static_cast<Operator *>(ctx);
    o->asked++;
    o->timeout_ms = timeout_ms;
    o->question = plan.steps[step].prompt;
    // why is filled only when no one could be asked, and it ends the step's reason: "..., but
    // nobody is there". by is filled only for a real yes or no, so the other answers leave the
    // record without a place.
    if (o->answer == PROMPT_UNASKED) *why = "nobody is there";
    if (o->answer == PROMPT_YES || o->answer == PROMPT_NO) *by = "dashboard";
    return o->answer;
}

class PromptRunTest : public ::testing::Test {
  protected:
    // Runs the prompted plan once against a scripted agent and returns the record. Pass a null op
    // to run without an ask callback; tone_result is what the agent answers to the tone. The
    // station listens before the agent starts, and the inner block ends the agent's thread before
    // the connection is closed.
    RunRecord run(Operator *op, int32_t tone_result = 0) {
        std::string error;
        EXPECT_EQ(plan_parse(kPromptPlan, "p.json", &plan, &error), 0) << error;
        StationConn conn;
        EXPECT_EQ(station_listen(&conn, &error), 0) << error;
        RunRecord record;
        record.root = root.path();
        PlanRunOptions opt;
        opt.connect_ms = 2000;
        if (op) {
            opt.ask = operator_ask;
            opt.ask_ctx = op;
        }
        {
            // The tone's frame (0x0B, byte 1 is 1) answers as told; the version and the
            // identity are not known; everything else is done.
            FakeAgent agent([tone_result](uint8_t sub, const std::vector<uint8_t> &p) {
                FakeAnswer a;
                // The size is tested first because a frame may carry fewer than two payload bytes,
                // and p[1] would then read past the end.
                bool tone = sub == 0x0B && p.size() > 1 && p[1] == 0x01;
                // The tone's frame gets tone_result, sub-commands 0x00 and 0x17 get -1, and every
                // other frame gets 0. So run(&op, -1) makes the tone fail without changing the
                // other answers.
                a.result = tone ? tone_result : sub == 0x00 || sub == 0x17 ? -1 : 0;
                return a;
            });
            plan_run(plan, &conn, opt, &record);
        }
        station_close(&conn);
        return record;
    }
    // The pointer leads into the record's own list, so the record must outlive it. Null means that
    // the step has no such measurement, which is why the tests assert on it before they read the
    // outcome.
    const Measurement *confirmed(const StepRecord &r) {
        for (const auto &m : r.measurements)
            if (m.name == "confirmed") return &m;
        return nullptr;
    }
    TempRoot root;
    Plan plan;
};

TEST_F(PromptRunTest, EachAnswerMakesItsVerdictAndMeasurement) {
    const struct {
        PromptAnswer answer;
        PlanVerdict verdict;
        const char *reason;
        MeasurementOutcome outcome;
        const char *recorded;
    } cases[] = {
        {PROMPT_YES, PLAN_PASSED, "", MEASUREMENT_PASSED, "yes"},
        {PROMPT_NO, PLAN_FAILED, "the operator answered no to \"Is the speaker tone audible?\"",
         MEASUREMENT_FAILED, "no"},
        {PROMPT_NO_ANSWER, PLAN_ERROR,
         "no answer from the operator within 5 s to \"Is the speaker tone audible?\"",
         MEASUREMENT_MISSING, ""},
        {PROMPT_INTERRUPTED, PLAN_ERROR,
         "interrupted while the operator was asked \"Is the speaker tone audible?\"",
         MEASUREMENT_MISSING, ""},
        {PROMPT_UNASKED, PLAN_ERROR,
         "the step asks the operator \"Is the speaker tone audible?\", but nobody is there",
         MEASUREMENT_MISSING, ""},
    };
    // Only yes and no count as a judgement, with the measurement passed or failed. The other three
    // answers make the step an error and leave the measurement missing, so a unit no one looked at
    // is not recorded as a bad one.
    for (const auto &c : cases) {
        Operator op;
        op.answer = c.answer;
        RunRecord r = run(&op);
        const StepRecord &s = r.steps[0];
        EXPECT_EQ(op.asked, 1);
        EXPECT_EQ(op.timeout_ms, 5000);
        EXPECT_EQ(s.verdict, c.verdict) << c.recorded;
        EXPECT_EQ(s.reason, c.reason);
        ASSERT_NE(confirmed(s), nullptr);
        EXPECT_EQ(confirmed(s)->outcome, c.outcome) << c.reason;
        EXPECT_EQ(s.prompt.text, "Is the speaker tone audible?");
        EXPECT_EQ(s.prompt.answer, c.recorded);
        EXPECT_EQ(s.prompt.asked, c.answer != PROMPT_UNASKED);
        // An empty recorded text marks the rows without a yes or no, and for those the place must
        // be empty too.
        EXPECT_EQ(s.prompt.by, *c.recorded ? "dashboard" : "");
        EXPECT_EQ(r.steps[1].verdict, PLAN_PASSED) << "the tone is stopped whatever was answered";
        // A run has no error verdict in these cases: a step that ended in PLAN_ERROR makes the
        // whole run PLAN_FAILED, just as a no does.
        EXPECT_EQ(r.verdict, c.answer == PROMPT_YES ? PLAN_PASSED : PLAN_FAILED);
    }
}

TEST_F(PromptRunTest, AFailedCommandIsNotAskedAndNoCallbackAsksNoOne) {
    Operator op;
    RunRecord r = run(&op, -1);
    EXPECT_EQ(op.asked, 0) << "a tone that did not play is not asked about";
    EXPECT_EQ(r.steps[0].verdict, PLAN_FAILED);
    EXPECT_FALSE(r.steps[0].prompt.asked);
    // The measurement is still listed, as missing, although the question was not put. Every run of
    // this plan thus has the same measurements.
    ASSERT_NE(confirmed(r.steps[0]), nullptr);
    EXPECT_EQ(confirmed(r.steps[0])->outcome, MEASUREMENT_MISSING);

    RunRecord alone = run(nullptr);
    EXPECT_EQ(alone.steps[0].verdict, PLAN_ERROR);
    EXPECT_NE(alone.steps[0].reason.find("no one can be asked here"), std::string::npos)
        << alone.steps[0].reason;
}

TEST_F(PromptRunTest, TheAnswerIsKeptInEveryResultsForm) {
    Operator op;
    op.answer = PROMPT_NO;
    RunRecord r = run(&op);
    r.station = "bench";
    std::string json_file = root.host("/r.json"), junit_file = root.host("/r.xml");
    std::string error;
    ASSERT_EQ(results_write_file(json_file, results_json_text(results_json({r})), &error), 0);
    ASSERT_EQ(results_write_file(junit_file, results_junit({r}), &error), 0);
    expect_valid_results(json_file, junit_file);

    nlohmann::ordered_json step = results_step_json(r.steps[0], 0);
    EXPECT_EQ(step["prompt"]["answer"], "no");
    EXPECT_EQ(step["prompt"]["by"], "dashboard");
    EXPECT_FALSE(results_step_json(r.steps[1], 1).contains("prompt")) << "a step without one";
    StepRecord back;
    size_t index;
    // The step is read back from its JSON to show that nothing of the prompt is lost on the way:
    // question, answer and the fact that it was asked.
    ASSERT_TRUE(results_step_from_json(step, &back, &index, &error)) << error;
    EXPECT_EQ(back.prompt.text, r.steps[0].prompt.text);
    EXPECT_EQ(back.prompt.answer, "no");
    EXPECT_TRUE(back.prompt.asked);

    EXPECT_NE(results_junit({r}).find("prompt \"Is the speaker tone audible?\": answered "
                                      "no at the dashboard after"),
              std::string::npos)
        << results_junit({r});
    // The reason contains quotes, so the CSV field is quoted as a whole and each quote inside it
    // is doubled. The 1 before the step's name counts from 1, though the step's index is 0.
    std::string csv = results_csv({r});
    EXPECT_NE(csv.find(",1,speaker tone,failed,\"the operator answered no to \"\"Is the speaker "
                       "tone audible?\"\"\","),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find(",confirmed,0,,,,1,failed\n"), std::string::npos) << csv;
}

TEST(PromptTerminal, AnswersAreReadAtATerminalInTime) {
    // Case, spaces around the word and a carriage return do not matter. The result is 1 for yes, 0
    // for no and -1 for anything else, which makes the terminal ask again.
    EXPECT_EQ(prompt_parse_answer(" Yes\r"), 1);
    EXPECT_EQ(prompt_parse_answer("n"), 0);
    EXPECT_EQ(prompt_parse_answer("maybe"), -1);
    EXPECT_EQ(prompt_parse_answer(""), -1);

    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    FILE *out = tmpfile();
    ASSERT_NE(out, nullptr);
    // The operator's terminal is the slave side; the test types on the master.
    ASSERT_TRUE(pty.send("what?\nn\n"));
    // Both lines were typed before the question. "what?" is no answer, so the terminal asks again,
    // and the "n" that follows settles it. With the input used up, the next call can only run out
    // of its 50 ms.
    EXPECT_EQ(prompt_terminal_ask(pty.slave(), out, "Lit?", 5000, nullptr), PROMPT_NO);
    EXPECT_EQ(prompt_terminal_ask(pty.slave(), out, "Lit?", 50, nullptr), PROMPT_NO_ANSWER);
    std::atomic<bool> stop(true);
    // The flag is already set when the question is put, so the call ends as interrupted and not
    // after the 5000 ms it was given.
    EXPECT_EQ(prompt_terminal_ask(pty.slave(), out, "Lit?", 5000, &stop), PROMPT_INTERRUPTED);
    // The file was written to and is now read through the same stream, which C allows only after
    // repositioning. Reading one byte less than the buffer holds leaves room for the closing zero.
    rewind(out);
    char buf[512] = "";
    size_t n = fread(buf, 1, sizeof buf - 1, out);
    buf[n] = '\0';
    EXPECT_NE(std::string(buf).find("Lit? [y/n, 5 s]   answer y or n: "), std::string::npos) << buf;
    EXPECT_NE(std::string(buf).find("no answer in time"), std::string::npos) << buf;
    fclose(out);
}

TEST(PromptTerminal, APlanWithoutATerminalSaysSoInItsPromptStep) {
    TempRoot root;
    root.write("/p.json", kPromptPlan);
    // The station runs as a process of its own with --root, so the agent is given the same root by
    // its path. It answers every frame with result 0, so the tone itself succeeds and only the
    // question can go wrong.
    FakeAgent agent([](uint8_t, const std::vector<uint8_t> &) { return FakeAnswer(); },
                    root.path());
    ChildProcess station({STATION_BIN, "plan", root.host("/p.json"), "--root", root.path(),
                          "--json", root.host("/r.json")});
    // The exit status is 1 because the prompt step ended in an error, yet the "always" step after
    // it still ran and passed.
    ASSERT_EQ(station.wait(20000), 1) << station.output() << station.errors();
    EXPECT_NE(station.output().find("ERR    1 speaker tone"), std::string::npos)
        << station.output();
    EXPECT_NE(station.output().find("this station has no terminal to ask at"), std::string::npos)
        << station.output();
    EXPECT_NE(station.output().find("PASS   2 speaker stop"), std::string::npos)
        << station.output();
}

}  // namespace
