// Handsets named by their identity: the agent's answer to the identity command, --dut, a
// barcode typed at the prompt; the two must agree, two handsets of one identity are refused
// before any step, and a handset that nothing names is still tested under its root.
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/core/emulator.h"
#include "station/handset_identity.h"
#include "tests/station/plan_fake_agent.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

// Tests how a handset gets its name, from decoding an agent's answer to refusing a run. The first
// two tests call the identity functions directly, on answers built here and on text as the line or
// a scanner gives it. The others run the station program against two fake agents whose answers
// come from Named objects, which the test changes between runs. Named also counts frames outside
// identification, so an unchanged count shows that a refusal came before the plan's first step.
StationResponse answer_of(const std::string &bytes, int32_t result = 0) {
    StationResponse rsp;
    rsp.bytes.assign(bytes.begin(), bytes.end());
    rsp.length = result ? result : (int32_t)bytes.size();
    return rsp;
}

TEST(HandsetIdentity, TheAgentsAnswer) {
    // Built by count, since a plain "\0" would convert to an empty string and the separator would
    // vanish from the answers.
    const std::string nul(1, '\0');
    // The layout is serial, NUL, IMEI, with an optional closing NUL. rc is 0 when at least one
    // part is known, 1 when the answer names nothing, and -1 when it breaks the layout or holds a
    // space or control character.
    const struct {
        StationResponse rsp;
        int rc;
        const char *serial, *imei;
    } cases[] = {
        {answer_of("0123ABCD" + nul + "356938035643809"), 0, "0123ABCD", "356938035643809"},
        {answer_of("0123ABCD" + nul + "356938035643809" + nul), 0, "0123ABCD", "356938035643809"},
        {answer_of("0123ABCD" + nul), 0, "0123ABCD", ""},
        {answer_of(nul + "356938035643809"), 0, "", "356938035643809"},
        {answer_of("", -1), 1, "", ""},  // neither known, or an agent without the command
        {answer_of(""), 1, "", ""},      // an answer of nothing names nothing
        {answer_of(nul), 1, "", ""},
        {answer_of("0123ABCD"), -1, "", ""},  // no NUL: not the command's layout
        {answer_of("a" + nul + "b" + nul + "c"), -1, "", ""},
        {answer_of("01 23" + nul + "356938035643809"), -1, "", ""},
        {answer_of("0123\x01" + nul + "356938035643809"), -1, "", ""},
    };
    for (const auto &c : cases) {
        HandsetIdentity id;
        std::string why;
        EXPECT_EQ(identity_decode(c.rsp, &id, &why), c.rc) << station_hex(c.rsp.bytes);
        // Checked for failures too: a refused answer must leave both fields empty, even when one
        // half of it was well formed.
        EXPECT_EQ(id.serial, c.serial) << station_hex(c.rsp.bytes);
        EXPECT_EQ(id.imei, c.imei);
        if (c.rc == 0) {
            EXPECT_EQ(id.source, IDENTITY_AGENT);
        }
        if (c.rc < 0) {
            EXPECT_FALSE(why.empty());
        }
    }
    EXPECT_EQ(identity_request().sub_cmd, STATION_IDENTITY_SUB_CMD);
    EXPECT_TRUE(identity_request().payload.empty());
}

TEST(HandsetIdentity, WhatTheLineSaysAndHowItAgrees) {
    HandsetIdentity id;
    std::string error;
    ASSERT_EQ(identity_parse("SN01", IDENTITY_DUT, &id, &error), 0);
    EXPECT_EQ(id.serial, "SN01");
    EXPECT_EQ(id.imei, "");
    ASSERT_EQ(identity_parse("SN01,356938035643809", IDENTITY_BARCODE, &id, &error), 0);
    EXPECT_EQ(id.imei, "356938035643809");
    EXPECT_EQ(id.source, IDENTITY_BARCODE);
    // The same id still holds SN01 from the parse above. The key would start with "serial:" if
    // parsing did not clear the old serial number.
    ASSERT_EQ(identity_parse(",356938035643809", IDENTITY_DUT, &id, &error), 0);
    EXPECT_EQ(identity_key(id, "/r"), "imei:356938035643809");
    // An identity needs at least one part, so a lone comma fails like empty text, and a space is
    // refused in either part.
    for (const char *bad : {"", ",", "SN 01", "SN01,35693 8"})
        EXPECT_EQ(identity_parse(bad, IDENTITY_DUT, &id, &error), -1) << bad;

    HandsetIdentity agent{"SN01", "356938035643809", IDENTITY_AGENT};
    HandsetIdentity label{"SN01", "", IDENTITY_DUT};
    std::string diff;
    // The label gives no IMEI, and a part missing on one side does not count as a disagreement.
    EXPECT_TRUE(identity_agrees(label, agent, &diff));
    // Now the serial numbers match and the IMEIs differ in the last digit, which is enough to
    // disagree. The text in diff names just the part that differs.
    label.imei = "356938035643800";
    EXPECT_FALSE(identity_agrees(label, agent, &diff));
    EXPECT_EQ(diff, "IMEI 356938035643800, the handset answers \"356938035643809\"");
    HandsetIdentity silent_modem{"SN01", "", IDENTITY_AGENT};
    EXPECT_TRUE(identity_agrees(label, silent_modem, &diff)) << "an IMEI nobody can check";
    // The IMEIs still differ here, yet the equal serial number decides. This is looser than
    // identity_agrees, which refuses the same pair.
    EXPECT_TRUE(identity_same_handset(agent, label)) << "one serial number is one handset";
    // Two unknown identities must not match, or two unnamed handsets tested together would be
    // refused as twins.
    EXPECT_FALSE(identity_same_handset(HandsetIdentity(), HandsetIdentity()));
    // The key prefers the serial number, then the IMEI, then the root, so a handset without a name
    // still has one to be filed under.
    EXPECT_EQ(identity_key(agent, "/r"), "serial:SN01");
    EXPECT_EQ(identity_key(HandsetIdentity(), "/r"), "root:/r");
    EXPECT_EQ(identity_label(agent, "/r"), "SN SN01, IMEI 356938035643809");
}

// A fake handset whose identity answer the test may change between runs.
struct Named {
    // Guards both fields below: the agent's callback reads and counts while the test sets and
    // reads.
    std::mutex lock;
    std::string identity;  // "" answers -1
    int step_frames = 0;   // frames other than the identification's

    void set(const std::string &id) {
        std::lock_guard<std::mutex> hold(lock);
        identity = id;
    }
    int steps() {
        std::lock_guard<std::mutex> hold(lock);
        return step_frames;
    }
    FakeAnswer answer(uint8_t sub, const std::vector<uint8_t> &p) {
        std::lock_guard<std::mutex> hold(lock);
        FakeAnswer a;
        // Sub-command 0x17 asks for the identity. The result is the byte count, so "SN01", a NUL
        // and 15 digits answer 20; an empty identity answers -1, as an agent that names nobody
        // does.
        if (sub == 0x17) {
            a.result = identity.empty() ? -1 : (int32_t)identity.size();
            a.bytes.assign(identity.begin(), identity.end());
        } else if (!(sub == 0x00 && !p.empty() && p[0] == 0x00)) {
            // Frames of sub-command 0x00 whose payload starts with 0x00 are not counted, so they
            // cannot be mistaken for a step's. The count runs on over several runs, so tests
            // compare it with an earlier value.
            step_frames++;
        }
        return a;
    }
};

class IdentityRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 2; i++) {
            roots[i].reset(new TempRoot());
            // The index is captured by value. By reference, both callbacks would use the loop's
            // variable after the loop had ended.
            agents[i].reset(new FakeAgent(
                [this, i](uint8_t sub, const std::vector<uint8_t> &p) {
                    return handsets[i].answer(sub, p);
                },
                roots[i]->path()));
        }
        // The plan lives under the first root only; runs on the second handset use the same file.
        roots[0]->write("/plan.json", R"({"name": "id", "steps": [{"command": "tcard"}]})");
    }
    // Runs the plan on the given roots (with their --dut words); the JSON results.
    nlohmann::json run(const std::vector<std::vector<std::string>> &targets, int want,
                       std::string *out = nullptr, const std::string &stdin_text = "") {
        std::string json = roots[0]->host("/r.json");
        std::vector<std::string> argv = {
            STATION_BIN, "--timeout", "10", "plan", roots[0]->host("/plan.json"), "--json", json};
        for (const auto &t : targets) argv.insert(argv.end(), t.begin(), t.end());
        if (!stdin_text.empty()) {
            // The shell runs the station, so a cross build's station needs its emulator named.
            std::vector<std::string> words = sim_emulator_for(STATION_BIN);
            words.insert(words.end(), argv.begin(), argv.end());
            // Each word is put in single quotes to reach the program unchanged, which holds as
            // long as no word contains a single quote itself.
            std::string line;
            for (const auto &a : words) line += "'" + a + "' ";
            // The input text is printf's format, so backslash escapes in it are turned into bytes
            // by the shell, and a percent sign would not pass as it is.
            argv = {"/bin/sh", "-c", "printf '" + stdin_text + "' | " + line};
        }
        // Removes the previous run's results. A station that stops before writing any then gives a
        // null document instead of the old one.
        unlink(json.c_str());
        ChildProcess station(argv);
        // An EXPECT lets the function go on, so the caller still gets the output and results after
        // a wrong exit status.
        EXPECT_EQ(station.wait(test_timeout_ms(20000)), want)
            << station.output() << station.errors();
        if (out) *out = station.output() + station.errors();
        std::string text = roots[0]->read("/r.json");
        return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
    }
    std::string root(int i) { return roots[i]->path(); }
    // Declared before the agents so that it outlives them: their callbacks use these objects, and
    // members are destroyed last to first.
    Named handsets[2];
    std::unique_ptr<TempRoot> roots[2];
    std::unique_ptr<FakeAgent> agents[2];
};

TEST_F(IdentityRunTest, TheAgentNamesTheHandsetAndTwinsAreRefusedBeforeAnyStep) {
    // The length 5 keeps the NUL after SN01; without it the IMEI would join the serial number and
    // the layout would be broken.
    handsets[0].set(std::string("SN01\0", 5) + "356938035643801");
    handsets[1].set(std::string("SN02\0", 5) + "356938035643802");
    nlohmann::json doc = run({{"--root", root(0)}, {"--root", root(1)}}, 0);
    ASSERT_EQ(doc["runs"].size(), 2u);
    EXPECT_EQ(doc["runs"][0]["handset"]["serial"], "SN01");
    EXPECT_EQ(doc["runs"][0]["handset"]["identity"], "agent");
    EXPECT_EQ(doc["runs"][1]["handset"]["key"], "serial:SN02");

    // Only the serial number is now shared, the IMEIs still differ, and that already makes them
    // twins.
    handsets[1].set(std::string("SN01\0", 5) + "356938035643809");
    // Taken after the first run, whose steps are in the count already.
    int before = handsets[0].steps() + handsets[1].steps();
    std::string out;
    doc = run({{"--root", root(0)}, {"--root", root(1)}}, 1, &out);
    EXPECT_EQ(handsets[0].steps() + handsets[1].steps(), before) << "no step's frame went out";
    for (int i : {0, 1}) {
        const auto &r = doc["runs"][i];
        // Each run's error points at the other handset: run 0 names the second root and the IMEI
        // ending in 809, run 1 the first root and the one ending in 801.
        EXPECT_EQ(r["error"], "refused: the handset at " + root(1 - i) + " is SN SN01, IMEI " +
                                  (i ? "356938035643801" : "356938035643809") + " too")
            << r.dump(1);
        // The step was not run, but it still appears in the results, with an error verdict.
        EXPECT_EQ(r["steps"][0]["verdict"], "error");
    }
}

TEST_F(IdentityRunTest, TheLineNamesTheHandsetAndMustAgreeWithIt) {
    // The agent names nobody: --dut does, then a barcode.
    std::string out;
    nlohmann::json doc = run({{"--root", root(0), "--dut", "LBL1,356938035643801"}}, 0, &out);
    EXPECT_EQ(doc["runs"][0]["handset"]["serial"], "LBL1");
    EXPECT_EQ(doc["runs"][0]["handset"]["identity"], "dut");
    EXPECT_NE(out.find("handset: SN LBL1, IMEI 356938035643801 (from the station)"),
              std::string::npos)
        << out;
    // The doubled backslashes leave the escapes for printf, which sends SCAN7 with a carriage
    // return and newline, as a scanner may. Neither may end up in the serial number.
    doc = run({{"--dut", "ask", "--root", root(0)}}, 0, &out, "SCAN7\\r\\n");
    EXPECT_NE(out.find("scan the barcode of the handset at " + root(0)), std::string::npos) << out;
    EXPECT_EQ(doc["runs"][0]["handset"]["serial"], "SCAN7");
    EXPECT_EQ(doc["runs"][0]["handset"]["identity"], "barcode");

    // Nothing names it: tested all the same, filed under its root, and said so.
    doc = run({{"--root", root(0)}}, 0, &out);
    EXPECT_EQ(doc["runs"][0]["handset"]["key"], "root:" + root(0));
    EXPECT_EQ(doc["runs"][0]["handset"]["identity"], "none");
    EXPECT_NE(out.find("note: no identity: the agent does not name the handset"), std::string::npos)
        << out;

    // The agent's answer and the label disagree: the wrong handset is in the fixture.
    handsets[0].set(std::string("SN01\0", 5) + "356938035643801");
    int before = handsets[0].steps();
    // Exit status 1 is a refusal found once the handset has answered. The cases further down exit
    // with 2, as the line alone is enough to refuse them.
    doc = run({{"--root", root(0), "--dut", "SN99"}}, 1, &out);
    EXPECT_EQ(doc["runs"][0]["error"],
              "refused: not the handset that the station was told (serial number SN99, the "
              "handset answers \"SN01\")");
    EXPECT_EQ(handsets[0].steps(), before);

    // Two handsets that the line names alike are refused before any link, as is a bad label.
    run({{"--root", root(0), "--dut", "SN05"}, {"--root", root(1), "--dut", "SN05,1"}}, 2, &out);
    EXPECT_NE(out.find("are both SN SN05"), std::string::npos) << out;
    run({{"--root", root(0), "--dut", "SN 05"}}, 2, &out);
    EXPECT_NE(out.find("is not a handset identity"), std::string::npos) << out;
    run({{"--root", root(0), "--dut", "A", "--dut", "B"}}, 2, &out);
    EXPECT_NE(out.find("two --dut for one handset"), std::string::npos) << out;
}

}  // namespace
