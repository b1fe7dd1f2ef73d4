// The station server as the program, with scripted agents: commands through its held links
// (and the direct link when there is no server), handsets added and removed while it runs,
// a handset tested as it connects with every record kept, failed, lost and busy handsets,
// twins, the operator's answers over the socket, its socket's safety and its stop.
#include <atomic>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "station/journal.h"
#include "station/results_store.h"
#include "station/server/control_socket.h"
#include "station/server/station_server.h"
#include "tests/station/plan_fake_agent.h"
#include "tests/station/results_check.h"
#include "tests/station/serve_test_util.h"
#include "tests/support/pty_pair.h"

namespace {

using nlohmann::json;

const char kVersion[] = "Autotest Version: fake";

// An agent that knows its version, its identity when given one, GPIO 5 high (or low), and
// drops its link when it is asked for an LCD word (when told to). Counts its frames.
struct Script {
    std::string identity;  // "SERIAL\0IMEI", or "" for an agent without the command
    int gpio5 = 1;
    bool drop_lcd = false;
    int delay_ms = 0;  // for every GPIO answer
    std::atomic<int> *gpio_reads = nullptr;

    FakeAnswer operator()(uint8_t sub, const std::vector<uint8_t> &p) const {
        FakeAnswer a;
        uint8_t op = p.empty() ? 0xff : p[0];
        auto bytes = [&](const std::string &b) {
            a.result = (int32_t)b.size();
            a.bytes.assign(b.begin(), b.end());
        };
        if (sub == 0x00 && op == 0x00) {
            bytes(kVersion);
        } else if (sub == 0x17) {
            if (identity.empty())
                a.result = -1;
            else
                bytes(identity);
        } else if (sub == 0x07 && op == 0x00) {
            if (gpio_reads) ++*gpio_reads;
            a.delay_ms = delay_ms;
            bytes(std::string(1, (char)(p.size() > 1 && p[1] == 5 ? gpio5 : 0)));
        } else if (sub == 0x02 && op == 0x01 && drop_lcd) {
            a.drop = true;
        }
        return a;
    }
};

const char kShortPlan[] = R"({"name": "short", "steps": [
    {"name": "agent version", "command": "version", "expect": {"text": "Autotest Version: "}},
    {"name": "GPIO 5 reads high", "command": "gpio", "args": "read 5 1", "expect": {"values": {"level": 1}}},
    {"name": "LCD MIPI off", "command": "lcd", "args": "mipi off", "always": true}
]})";

std::string write_plan(const TempRoot &root, const char *text) {
    root.write("/plan.json", text);
    return root.host("/plan.json");
}

TEST(Serve, ACommandGoesThroughTheHeldLinkWithoutANewConnection) {
    TempRoot root;
    FakeAgent agent(Script(), root.path());
    ServerProcess server({"--root", root.path()});
    ASSERT_TRUE(server.wait_state(root.path(), "linked"))
        << server.status().dump(1) << server.process().output() << server.process().errors();
    for (int i = 0; i < 5; i++) {
        std::string out, err;
        EXPECT_EQ(server.client({"--root", root.path(), "gpio", "read", "5", "1"}, &out, &err), 0)
            << err;
        EXPECT_EQ(out, "gpio 5: level 1\n") << err;
        EXPECT_EQ(err, "");
    }
    EXPECT_EQ(agent.connections(), 1) << "every command went over the one link";
    std::string out, err;
    EXPECT_EQ(server.client({"--root", root.path(), "i2c", "read", "2", "0x3c", "0"}, &out, &err),
              1)
        << "the agent's failure is the command's: " << out << err;
}

// A command goes to the handset's own socket, which its thread answers, or to the server's,
// which hands it over: the same answer either way.
TEST(Serve, EachHandsetAnswersOnItsOwnSocketAndOnTheServers) {
    TempRoot root, other;
    FakeAgent agent(Script(), root.path());
    ServerProcess server({"--root", root.path()});
    ASSERT_TRUE(server.wait_state(root.path(), "linked"))
        << server.status().dump(1) << server.process().output() << server.process().errors();
    const std::string own = control_handset_socket(server.socket(), root.path());
    struct stat st;
    ASSERT_EQ(stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(control_handsets_folder(server.socket()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    json request = {{"op", "command"},
                    {"root", root.path()},
                    {"words", {"gpio", "read", "5", "1"}},
                    {"reply_ms", 5000}};
    for (const std::string &path : {own, server.socket()}) {
        json reply;
        bool absent;
        std::string error;
        ASSERT_EQ(server_call(path, request, 5000, nullptr, &reply, &absent, &error), 0) << error;
        EXPECT_EQ(reply, (json{{"ok", true}, {"length", 1}, {"bytes", "01"}})) << path;
    }
    json wrong = request;
    wrong["root"] = other.path();
    json reply;
    bool absent;
    std::string error;
    ASSERT_EQ(server_call(own, wrong, 5000, nullptr, &reply, &absent, &error), 0) << error;
    EXPECT_EQ(reply["error"], "this socket takes the commands of " + root.path() + " only");
    std::string out;
    ASSERT_EQ(server.client({"remove", root.path()}, &out), 0);
    EXPECT_NE(stat(own.c_str(), &st), 0) << "gone with its handset";
    EXPECT_EQ(server_call(own, request, 5000, nullptr, &reply, &absent, &error), -1);
    EXPECT_TRUE(absent) << error;
}

TEST(Serve, AnAgentThatReconnectsIsTakenAgain) {
    TempRoot root;
    Script s;
    s.drop_lcd = true;
    FakeAgent agent(s, root.path());
    ServerProcess server({"--root", root.path()});
    ASSERT_TRUE(server.wait_state(root.path(), "linked"))
        << server.status().dump(1) << server.process().output() << server.process().errors();
    std::string out, err;
    EXPECT_EQ(server.client({"--root", root.path(), "--reply-timeout", "1", "lcd", "data", "1"},
                            &out, &err),
              3);
    EXPECT_NE(err.find("the agent closed the link"), std::string::npos) << err;
    ASSERT_TRUE(wait_until([&] { return agent.connections() == 2; }, 5000));
    EXPECT_EQ(server.client({"--root", root.path(), "version"}, &out, &err), 0) << err;
    EXPECT_EQ(out, std::string(kVersion) + "\n");
}

TEST(Serve, WithoutAServerOrOneThatDoesNotServeTheRootTheLinkIsDirect) {
    TempRoot served, other;
    FakeAgent a(Script(), served.path()), b(Script(), other.path());
    ChildProcess alone({STATION_BIN, "--server", served.host("/no.sock"), "--root", other.path(),
                        "--timeout", "5", "version"});
    EXPECT_EQ(alone.wait(10000), 0) << alone.errors();
    EXPECT_EQ(alone.output(), std::string(kVersion) + "\n");
    EXPECT_NE(alone.errors().find("no station server at " + served.host("/no.sock") +
                                  "; linking to the agent directly"),
              std::string::npos)
        << alone.errors();

    ServerProcess server({"--root", served.path()});
    std::string out, err;
    EXPECT_EQ(server.client({"--root", other.path(), "--timeout", "5", "version"}, &out, &err), 0)
        << err;
    EXPECT_EQ(out, std::string(kVersion) + "\n");
    EXPECT_NE(err.find("does not serve " + other.path() + "; linking to its agent directly"),
              std::string::npos)
        << err;
    // STATION_SERVER names the server as --server does.
    ChildProcess by_env({STATION_BIN, "--root", served.path(), "version"},
                        {"STATION_SERVER=" + server.socket()});
    EXPECT_EQ(by_env.wait(10000), 0) << by_env.errors();
    EXPECT_EQ(by_env.errors(), "");
}

TEST(Serve, HandsetsAreAddedAndRemovedWhileItRuns) {
    TempRoot root;
    FakeAgent agent(Script(), root.path());
    ServerProcess server({});
    std::string out, err;
    EXPECT_EQ(server.client({"add", root.path()}, &out, &err), 0) << err;
    EXPECT_EQ(out, "serving " + root.path() + "\n");
    ASSERT_TRUE(server.wait_state(root.path(), "linked"))
        << server.status().dump(1) << server.process().output() << server.process().errors();
    EXPECT_EQ(server.client({"--root", root.path(), "version"}, &out, &err), 0) << err;

    EXPECT_EQ(server.client({"remove", root.path()}, &out, &err), 0) << err;
    EXPECT_EQ(out, root.path() + " is no longer served\n") << "told once it has gone";
    EXPECT_TRUE(server.tile(root.path()).is_null());
    // The link is free again for a station of its own.
    ChildProcess direct({STATION_BIN, "--root", root.path(), "--timeout", "5", "version"});
    EXPECT_EQ(direct.wait(10000), 0) << direct.errors();

    TempRoot plain_folder;
    std::string not_a_root = plain_folder.host("/nothing");
    const struct {
        std::vector<std::string> args;
        const char *error;
    } refused[] = {
        {{"add", not_a_root}, "is not a handset root"},
        {{"add", root.path(), "--web-view", "javascript:alert(1)"},
         "is not a page of this machine"},
        {{"add", root.path(), "--web-view", "http://example.com:80/"},
         "is not a page of this machine"},
        {{"remove", not_a_root}, "is not served here"},
        {{"retest", root.path()}, "is not served here"},
        {{"answer", "7", "yes"}, "no prompt 7 waits for an answer"},
    };
    for (const auto &c : refused) {
        EXPECT_EQ(server.client(c.args, &out, &err), 1) << c.error;
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
    EXPECT_EQ(
        server.client({"add", root.path(), "--web-view", "http://127.0.0.1:8123"}, &out, &err), 0)
        << err;
    EXPECT_EQ(server.client({"add", root.path()}, &out, &err), 1);
    EXPECT_NE(err.find("is served already"), std::string::npos) << err;
    EXPECT_EQ(server.tile(root.path())["web_view"], "http://127.0.0.1:8123/");
}

TEST(Serve, OnlyPagesOfThisMachineAreWebViews) {
    const struct {
        const char *url;
        const char *shown;  // "" when refused
    } cases[] = {
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
        {"http://localhost:65535", "http://localhost:65535/"},
        {"http://127.0.0.1:0/", ""},
        {"http://127.0.0.1:65536/", ""},
        {"http://127.0.0.1:80/../x", ""},
        {"http://127.0.0.1.evil.com:80/", ""},
        {"https://127.0.0.1:80/", ""},
        {"javascript:alert(1)", ""},
        {"http://127.0.0.1:/", ""},
    };
    for (const auto &c : cases) {
        std::string shown;
        EXPECT_EQ(server_check_web_view(c.url, &shown), *c.shown != '\0') << c.url;
        if (*c.shown) {
            EXPECT_EQ(shown, c.shown);
        }
    }
}

TEST(Serve, AHandsetIsTestedAsItConnectsAndEveryRecordIsKept) {
    TempRoot root;
    std::string store = root.host("/results.db");
    ServerProcess server({"--plan", write_plan(root, kShortPlan), "--root", root.path(), "--store",
                          store, "--outbox", root.host("/outbox.db"), "--station", "bench-7"});
    {
        Script s;
        s.identity = std::string("SN0042\0", 7) + "356938035643809";
        FakeAgent agent(s, root.path());
        ASSERT_TRUE(server.wait_state(root.path(), "passed")) << server.status().dump(1);
        json t = server.tile(root.path());
        EXPECT_EQ(t["identity"]["label"], "SN SN0042, IMEI 356938035643809");
        EXPECT_EQ(t["agent_version"], kVersion);
        EXPECT_EQ(t["last_run"]["passed"], 3);
    }
    // Unplugged: waiting, and the next handset in the fixture is tested as it connects.
    ASSERT_TRUE(server.wait_state(root.path(), "waiting"));
    {
        FakeAgent next(Script(), root.path());
        ASSERT_TRUE(server.wait_status([](const json &s) { return s["stats"]["runs"] == 2; }));
    }
    json st = server.status();
    EXPECT_EQ(st["stats"]["handsets"], 2) << "an identity and a root";
    EXPECT_EQ(st["stats"]["first_pass"], 2);
    ASSERT_EQ(st["runs"].size(), 2u);
    EXPECT_EQ(st["stats"]["steps"][1]["passed"], 2);
    std::string uuid = st["runs"][0]["uuid"];
    ASSERT_EQ(server.process().stop(10000), 0) << server.process().errors();

    // A run's three files, and the session's journal, closed.
    std::vector<std::string> files =
        files_matching(server.dir() + "/runs/*" + uuid.substr(0, 8) + ".*");
    ASSERT_EQ(files.size(), 3u);
    std::string base = files[0].substr(0, files[0].rfind('.'));
    EXPECT_EQ(files, (std::vector<std::string>{base + ".csv", base + ".json", base + ".xml"}));
    expect_valid_results(base + ".json", base + ".xml");
    json doc = json::parse(file_text(base + ".json"));
    EXPECT_EQ(doc["runs"][0]["station"], "bench-7");
    EXPECT_EQ(doc["runs"][0]["handset"]["serial"], "SN0042");
    EXPECT_NE(file_text(base + ".csv").find(",2,GPIO 5 reads high,passed,,"), std::string::npos);
    std::vector<std::string> journals = files_matching(server.dir() + "/runs/session-*.journal");
    ASSERT_EQ(journals.size(), 1u);
    Plan plan;
    std::vector<RunRecord> runs;
    bool closed = false;
    std::string error;
    ASSERT_EQ(journal_read(journals[0], &plan, &runs, &closed, &error), 0) << error;
    EXPECT_TRUE(closed);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].verdict, PLAN_PASSED);

    StoreUrl url;
    ASSERT_EQ(store_url_parse(store, &url, &error), 0) << error;
    ResultsStore *rs = nullptr;
    ASSERT_EQ(results_store_open(url, &rs, &error, RESULTS_STORE_READ_ONLY), 0) << error;
    long count = 0;
    EXPECT_EQ(results_store_count(rs, "runs", &count, &error), 0) << error;
    EXPECT_EQ(count, 2) << "the store has both runs by the end";
    results_store_close(rs);
}

TEST(Serve, AFailedHandsetShowsItsFailureAndALostOneIsLost) {
    TempRoot failing, lost;
    ServerProcess server({"--plan", write_plan(failing, kShortPlan), "--root", failing.path(),
                          "--root", lost.path()},
                         {"--timeout", "0.3"});
    Script low;
    low.gpio5 = 0;
    FakeAgent a(low, failing.path());
    ASSERT_TRUE(server.wait_state(failing.path(), "failed"));
    EXPECT_EQ(server.tile(failing.path())["last_failure"],
              "step 2 GPIO 5 reads high: level 0, expected 1");
    {
        // An agent that goes in the middle of the run and does not come back.
        FakeAgent b(
            [](uint8_t sub, const std::vector<uint8_t> &p) {
                FakeAnswer x = Script()(sub, p);
                x.quit = sub == 0x07;
                return x;
            },
            lost.path());
        ASSERT_TRUE(server.wait_state(lost.path(), "lost")) << server.status().dump(1);
    }
    EXPECT_NE(server.tile(lost.path())["last_failure"].get<std::string>().find("link"),
              std::string::npos)
        << server.tile(lost.path()).dump(1);
    std::string out, err;
    EXPECT_EQ(server.client({"retest", lost.path()}, &out, &err), 1);
    EXPECT_NE(err.find("no agent is linked"), std::string::npos) << err;
    EXPECT_EQ(server.client({"retest", failing.path()}, &out, &err), 0) << err;
    ASSERT_TRUE(server.wait_status([](const json &s) { return s["stats"]["runs"] == 3; }));
    EXPECT_EQ(server.status()["stats"]["first_pass"], 0);
}

// An agent that ends reconnects once on its way out and is gone before it answers: no handset
// was judged, and no run is kept for it.
TEST(Serve, AnAgentThatGoesBeforeItIsIdentifiedLeavesNoRun) {
    TempRoot root;
    ServerProcess server({"--plan", write_plan(root, kShortPlan), "--root", root.path()},
                         {"--timeout", "0.3"});
    {
        FakeAgent gone(
            [](uint8_t, const std::vector<uint8_t> &) {
                FakeAnswer x;
                x.quit = true;
                return x;
            },
            root.path());
        ASSERT_TRUE(
            wait_until_output(server.process(), "the agent went before it was identified", 10000))
            << server.process().output();
    }
    EXPECT_TRUE(server.wait_state(root.path(), "waiting"));
    EXPECT_EQ(server.status()["stats"]["runs"], 0);
    EXPECT_TRUE(files_matching(server.dir() + "/runs/*.json").empty());
    FakeAgent next(Script(), root.path());
    EXPECT_TRUE(server.wait_state(root.path(), "passed")) << "the next one is tested";
}

TEST(Serve, AHandsetUnderTestTakesNoCommand) {
    TempRoot root;
    ServerProcess server({"--plan", write_plan(root, kShortPlan), "--root", root.path()});
    Script slow;
    slow.delay_ms = 1500;
    std::atomic<int> reads(0);
    slow.gpio_reads = &reads;
    FakeAgent agent(slow, root.path());
    ASSERT_TRUE(wait_until([&] { return reads.load() == 1; }, 10000));
    struct stat st;
    EXPECT_NE(stat(control_handset_socket(server.socket(), root.path()).c_str(), &st), 0)
        << "its own socket is away while it is under test";
    std::string out, err;
    EXPECT_EQ(server.client({"--root", root.path(), "version"}, &out, &err), 3);
    EXPECT_NE(err.find(root.path() + " is under test (plan short, step 2 of 3)"), std::string::npos)
        << err;
    EXPECT_TRUE(server.wait_state(root.path(), "passed"));
    EXPECT_EQ(server.client({"--root", root.path(), "version"}, &out, &err), 0) << err;
}

TEST(Serve, TwoHandsetsOfOneIdentityAreNotBothTested) {
    TempRoot a, b;
    ServerProcess server(
        {"--plan", write_plan(a, kShortPlan), "--root", a.path(), "--root", b.path()});
    Script twin;
    twin.identity = std::string("SN1\0", 4);
    FakeAgent first(twin, a.path());
    ASSERT_TRUE(server.wait_state(a.path(), "passed"));
    FakeAgent second(twin, b.path());
    ASSERT_TRUE(server.wait_state(b.path(), "failed"));
    EXPECT_EQ(server.tile(b.path())["last_failure"],
              "refused: the handset at " + a.path() + " is SN SN1 too");
}

const char kAskedPlan[] = R"({"name": "asked", "steps": [
    {"name": "GPIO 5 reads high", "command": "gpio", "args": "read 5 1",
     "prompt": {"text": "Is the LED lit?", "timeout": 20}},
    {"name": "GPIO 5 again", "command": "gpio", "args": "read 5 1",
     "prompt": {"text": "Still lit?", "timeout": 0.2}}
]})";

TEST(Serve, APromptIsAnsweredThroughTheServer) {
    TempRoot root;
    ServerProcess server({"--plan", write_plan(root, kAskedPlan), "--root", root.path()});
    FakeAgent agent(Script(), root.path());
    ASSERT_TRUE(server.wait_status([](const json &s) { return s["prompts"].size() == 1; }));
    json p = server.status()["prompts"][0];
    EXPECT_EQ(p["text"], "Is the LED lit?");
    EXPECT_EQ(p["step"], 1);
    EXPECT_EQ(p["root"], root.path());
    EXPECT_EQ(server.tile(root.path())["status"], "asking the operator: Is the LED lit?");
    std::string out, err;
    EXPECT_EQ(server.client({"answer", std::to_string(p["id"].get<int>()), "yes"}, &out, &err), 0)
        << err;
    ASSERT_TRUE(server.wait_state(root.path(), "failed"));
    EXPECT_EQ(server.tile(root.path())["last_failure"],
              "step 2 GPIO 5 again: no answer from the operator within 0.2 s to \"Still lit?\"");
    EXPECT_TRUE(server.status()["prompts"].empty());
    json st = server.status();
    EXPECT_EQ(st["stats"]["steps"][0]["passed"], 1);
    EXPECT_EQ(st["stats"]["steps"][1]["errors"], 1);
}

// In this process, so that the server's terminal can be a pseudo terminal the test types on.
TEST(Serve, APromptIsAnsweredAtTheServersTerminal) {
    TempRoot root;
    ServeOptions opt;
    opt.roots = {{root.path(), ""}};
    opt.plan_file = write_plan(root, R"({"steps": [{"name": "lit", "command": "gpio",
        "args": "read 5 1", "prompt": "Is the LED lit?"}]})");
    opt.socket_path = root.host("/station.sock");
    opt.results_dir = root.host("/runs");
    opt.quiet = true;
    unsetenv("HANDSET_ROOT");  // the server is given its roots
    StationServer server;
    std::string error;
    ASSERT_EQ(server.start(opt, &error), 0) << error;
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    std::atomic<bool> stop(false);
    std::thread serving([&] { server.run(&stop, pty.slave()); });
    {
        FakeAgent agent(Script(), root.path());
        EXPECT_TRUE(wait_until([&] { return server.status()["prompts"].size() == 1; }, 10000));
        ASSERT_TRUE(pty.send("maybe\ny\n"));  // a bare answer when one prompt waits
        EXPECT_TRUE(wait_until([&] { return server.status()["stats"]["runs"] == 1; }, 10000));
    }
    stop = true;
    server.wake();
    serving.join();
    EXPECT_EQ(server.finish(), 0);
    std::vector<std::string> files = files_matching(root.host("/runs/*.json"));
    ASSERT_EQ(files.size(), 1u);
    json step = json::parse(file_text(files[0]))["runs"][0]["steps"][0];
    EXPECT_EQ(step["verdict"], "passed");
    EXPECT_EQ(step["prompt"]["answer"], "yes");
    EXPECT_EQ(step["prompt"]["by"], "terminal");
    EXPECT_EQ(step["measurements"][0]["name"], "confirmed");
    EXPECT_EQ(step["measurements"][0]["value"], 1);
}

TEST(Serve, TheSocketIsThisUsersOnlyAndOneServerHoldsIt) {
    TempRoot runtime;
    std::string dir = runtime.host("/xdg");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ChildProcess first({STATION_BIN, "serve"}, {"HANDSET_ROOT=", "XDG_RUNTIME_DIR=" + dir});
    std::string sock = dir + "/station/server.sock";
    // Until it answers, the socket may be bound but not yet given its rights: the folder,
    // this user's only, is what keeps others out meanwhile.
    ASSERT_TRUE(wait_until([&] {
        ChildProcess status({STATION_BIN, "status"}, {"XDG_RUNTIME_DIR=" + dir});
        return status.wait(5000) == 0;
    })) << first.errors();
    struct stat st;
    ASSERT_EQ(stat((dir + "/station").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(sock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ChildProcess second({STATION_BIN, "serve"}, {"HANDSET_ROOT=", "XDG_RUNTIME_DIR=" + dir});
    EXPECT_EQ(second.wait(5000), 3);
    EXPECT_NE(second.errors().find("a station server already listens at " + sock),
              std::string::npos)
        << second.errors();
    // One that was killed leaves its socket behind: the next takes its place.
    first.send_signal(SIGKILL);
    first.wait(5000);
    chmod((dir + "/station").c_str(), 0755);
    ChildProcess third({STATION_BIN, "serve"}, {"HANDSET_ROOT=", "XDG_RUNTIME_DIR=" + dir});
    std::string out;
    EXPECT_TRUE(wait_until([&] {
        ChildProcess status({STATION_BIN, "status"}, {"XDG_RUNTIME_DIR=" + dir});
        return status.wait(5000) == 0;
    })) << third.errors();
    ASSERT_EQ(stat((dir + "/station").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "kept to this user again";
}

TEST(Serve, AStopEndsTheRunAfterItsExchangeAndKeepsItsRecords) {
    TempRoot root;
    ServerProcess server({"--plan", write_plan(root, kShortPlan), "--root", root.path()});
    Script slow;
    slow.delay_ms = 700;
    std::atomic<int> reads(0);
    slow.gpio_reads = &reads;
    FakeAgent agent(slow, root.path());
    ASSERT_TRUE(wait_until([&] { return reads.load() == 1; }, 10000));
    EXPECT_EQ(server.process().stop(10000), 0) << server.process().errors();
    std::string out = server.process().output();
    EXPECT_NE(out.find("stopped\n"), std::string::npos) << out;
    std::vector<std::string> files = files_matching(server.dir() + "/runs/*.json");
    ASSERT_EQ(files.size(), 1u);
    json doc = json::parse(file_text(files[0]));
    const json &steps = doc["runs"][0]["steps"];
    EXPECT_EQ(steps[1]["verdict"], "passed") << "the running exchange ended first";
    EXPECT_EQ(steps[2]["verdict"], "passed") << "switched off all the same";
}

// The dashboard takes requests while the server stops its handsets: a handset added then would
// be left running past the server's end.
TEST(Serve, AHandsetIsNotAddedWhileTheServerStops) {
    TempRoot root, late;
    ServeOptions opt;
    opt.roots = {{root.path(), ""}};
    opt.plan_file = write_plan(root, kShortPlan);
    opt.socket_path = root.host("/station.sock");
    opt.results_dir = root.host("/runs");
    opt.quiet = true;
    unsetenv("HANDSET_ROOT");
    StationServer server;
    std::string error;
    ASSERT_EQ(server.start(opt, &error), 0) << error;
    Script slow;
    slow.delay_ms = test_timeout_ms(1000);
    std::atomic<int> reads(0);
    slow.gpio_reads = &reads;
    FakeAgent agent(slow, root.path());
    ASSERT_TRUE(wait_until([&] { return reads.load() == 1; }, 10000));
    std::thread stopping([&] { server.finish(); });
    // finish() waits for the answer on its way: by then it has begun.
    std::this_thread::sleep_for(std::chrono::milliseconds(test_timeout_ms(200)));
    std::string message;
    EXPECT_EQ(server.add(late.path(), "", &message), -1);
    EXPECT_EQ(message, "the station server is stopping");
    stopping.join();
    const json handsets = server.status()["handsets"];
    for (const auto &tile : handsets) EXPECT_NE(tile["root"], late.path());
}

}  // namespace
