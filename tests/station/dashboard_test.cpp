// The station server's dashboard over HTTP, as a browser and a hostile page would reach it: the
// token and the origin every change needs, the Host it answers to, the cap on event streams
// (with the page still answering while they are open), the stream's first state and its
// changes, and a run's results downloaded valid.
#include "station/server/dashboard.h"

#if STATION_DASHBOARD

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "tests/station/plan_fake_agent.h"
#include "tests/station/results_check.h"
#include "tests/station/serve_test_util.h"

namespace {

using nlohmann::json;

// A connection held open by hand, as a page's event stream is.
class RawClient {
  public:
    // A failed connection leaves fd_ at -1 instead of failing the test here; get() then returns
    // false, and the caller's ASSERT reports it.
    explicit RawClient(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
        port_ = port;
    }
    ~RawClient() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would hold the same descriptor, and the two destructors would close it twice.
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool get(const std::string &path) {
        std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                          "\r\nAccept: text/event-stream\r\n\r\n";
        // A short send counts as failure, since the rest is not sent later. MSG_NOSIGNAL turns a
        // connection the server has closed into an error return, where SIGPIPE would end the test
        // program.
        return fd_ >= 0 && send(fd_, req.data(), req.size(), MSG_NOSIGNAL) == (ssize_t)req.size();
    }
    // Reads until what came holds `text`: true, or false after timeout_ms or at the end.
    bool read_until(const std::string &text, int timeout_ms = 5000) {
        return wait_until(
            [&] {
                // The 10 ms poll keeps a silent stream from blocking in read(), so the time limit
                // can be noticed.
                struct pollfd p = {fd_, POLLIN, 0};
                if (poll(&p, 1, 10) == 1) {
                    char buf[4096];
                    ssize_t n = read(fd_, buf, sizeof buf);
                    if (n > 0) got_.append(buf, (size_t)n);
                }
                // The search covers all that has come since the connection opened. Text split over
                // two reads is found, and text that arrived during an earlier call matches without
                // new data.
                return got_.find(text) != std::string::npos;
            },
            timeout_ms);
    }
    const std::string &got() const { return got_; }

  private:
    int fd_ = -1, port_ = 0;
    std::string got_;
};

class DashboardTest : public ::testing::Test {
  protected:
    // Starts the server on a port the system chooses, then loads the page as a browser would to
    // learn the token. Tests call it first, because http, port and token are unset until then. A
    // failing ASSERT in here returns from start() only, not from the test that called it.
    void start(const std::vector<std::string> &args) {
        std::vector<std::string> all = {"--web", "0"};
        all.insert(all.end(), args.begin(), args.end());
        server.reset(new ServerProcess(all));
        ASSERT_TRUE(server->listening());
        std::string url = server->status()["dashboard"];
        port = atoi(url.substr(url.rfind(':') + 1).c_str());
        ASSERT_GT(port, 0) << url;
        http.reset(new httplib::Client("127.0.0.1", port));
        http->set_read_timeout(5);
        auto page = http->Get("/");
        ASSERT_TRUE(page);
        ASSERT_EQ(page->status, 200);
        const std::string mark = "<meta name=\"station-token\" content=\"";
        size_t at = page->body.find(mark);
        ASSERT_NE(at, std::string::npos);
        token = page->body.substr(at + mark.size(), 32);
    }
    // An empty origin sends no Origin header at all, which is a different case from the literal
    // "null" that one test passes.
    httplib::Headers headers(const std::string &with_token, const std::string &origin = "") {
        httplib::Headers h = {{"X-Station-Token", with_token}};
        if (!origin.empty()) h.insert({"Origin", origin});
        return h;
    }
    std::string here() const { return "http://127.0.0.1:" + std::to_string(port); }

    // Members are destroyed in reverse order, so the client and then the server go before the root
    // that the server may be using.
    TempRoot root;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<httplib::Client> http;
    int port = 0;
    std::string token;
};

TEST_F(DashboardTest, EveryChangeNeedsThePagesTokenFromThePagesOrigin) {
    start({});
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    // The root is not yet served when the cases run, so a retest that passes the checks on token,
    // origin and type still ends in 409 and changes nothing.
    const std::string body = json{{"root", root.path()}}.dump();
    // It has the real token's length and alphabet, so a check of its form alone would let it
    // through.
    const std::string other_token = std::string(32, 'a');
    // The 403 and 415 rows are stopped before the command is looked at. The 409 rows show the
    // request reaching it: both names of the local host are accepted as origin, and so is a
    // request without one.
    const struct {
        std::string token, origin, type;
        int status;
        const char *error;
    } cases[] = {
        {"", "", "application/json", 403, "lacks the dashboard's token"},
        {other_token, "", "application/json", 403, "lacks the dashboard's token"},
        {token, "http://evil.example", "application/json", 403,
         "only from the dashboard's own page"},
        {token, "null", "application/json", 403, "only from the dashboard's own page"},
        {token, here(), "text/plain", 415, "as application/json"},
        {token, "http://localhost:" + std::to_string(port), "application/json", 409,
         "is not served here"},
        {token, "", "application/json", 409, "is not served here"},
    };
    for (const auto &c : cases) {
        auto res = http->Post("/api/retest", headers(c.token, c.origin), body, c.type.c_str());
        ASSERT_TRUE(res) << c.error;
        EXPECT_EQ(res->status, c.status) << c.origin << " " << c.error;
        EXPECT_NE(res->body.find(c.error), std::string::npos) << res->body;
    }
    // This must come after the loop, because once the root is served the rows that expect "is not
    // served here" would no longer hold.
    auto added = http->Post("/api/add", headers(token, here()), body, "application/json");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->status, 200) << added->body;
    EXPECT_TRUE(server->tile(root.path()).is_object());

    // A page of another site whose name resolves here gets nothing at all.
    auto rebound = http->Get("/api/state", {{"Host", "evil.example:" + std::to_string(port)}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);
    EXPECT_EQ(rebound->body.find(token), std::string::npos);
    auto state = http->Get("/api/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->body.find(token), std::string::npos) << "the token is in the page only";
}

TEST_F(DashboardTest, EventStreamsAreCappedAndThePageKeepsAnswering) {
    start({"--root", root.path()});
    std::vector<std::unique_ptr<RawClient>> streams;
    for (int i = 0; i < 8; i++) {
        streams.emplace_back(new RawClient(port));
        ASSERT_TRUE(streams.back()->get("/api/events"));
        // Waiting for the first state proves that this stream is open on the server before the
        // next one asks, so all eight are held when the ninth comes.
        ASSERT_TRUE(streams.back()->read_until("event: state")) << i << streams.back()->got();
    }
    RawClient refused(port);
    ASSERT_TRUE(refused.get("/api/events"));
    EXPECT_TRUE(refused.read_until("too many open dashboards")) << refused.got();
    // rfind with position 0 matches at the start only, so this checks the status line and not some
    // later text.
    EXPECT_EQ(refused.got().rfind("HTTP/1.1 503", 0), 0u) << refused.got();
    // The page, its files and its buttons still have threads of their own.
    for (const char *path : {"/", "/dashboard.js", "/dashboard.css", "/api/state"}) {
        auto res = http->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
    }
    auto answer = http->Post("/api/answer", headers(token, here()),
                             R"({"prompt": 1, "answer": "yes"})", "application/json");
    ASSERT_TRUE(answer);
    // The 409 comes from the answer command itself: with the right token and origin, a 403 would
    // mean that the request never got that far.
    EXPECT_EQ(answer->status, 409) << answer->body;
    // A closed page frees its stream within the ping's interval.
    streams.pop_back();
    EXPECT_TRUE(wait_until(
        [&] {
            // Each try uses a new connection, since a refused one is not taken up again later. The
            // short 300 ms limit leaves room for many tries within the 10 seconds.
            RawClient again(port);
            return again.get("/api/events") && again.read_until("event: state", 300);
        },
        10000));
}

TEST_F(DashboardTest, TheStreamStartsWithTheWholeStateThenSendsWhatChanged) {
    start({});
    // The stream has to be open before the handset is added; otherwise the handset would be part
    // of the first state and no update need follow.
    RawClient stream(port);
    ASSERT_TRUE(stream.get("/api/events"));
    ASSERT_TRUE(stream.read_until("event: state\ndata: "));
    EXPECT_TRUE(stream.read_until("\"handsets\":[]"));
    std::string out;
    ASSERT_EQ(server->client({"add", root.path()}, &out), 0);
    ASSERT_TRUE(stream.read_until("event: update\ndata: ")) << stream.got();
    EXPECT_TRUE(stream.read_until("\"root\":\"" + root.path() + "\"")) << stream.got();
}

TEST_F(DashboardTest, ARunsResultsAreDownloadedValid) {
    root.write("/plan.json", R"({"steps": [
        {"name": "GPIO 5", "command": "gpio", "args": "read 5 1", "expect": {"values": {"level": 1}}}]})");
    start({"--plan", root.host("/plan.json"), "--root", root.path()});
    // Sub-command 0x07 is answered with one byte of value 1, which meets the plan's expected level
    // of 1, so the run passes. Other frames get -1.
    FakeAgent agent(
        [](uint8_t sub, const std::vector<uint8_t> &) {
            FakeAnswer a;
            a.result = sub == 0x07 ? 1 : -1;
            if (sub == 0x07) a.bytes = {1};
            return a;
        },
        root.path());
    // The run appears in the status some time after the agent connects, and its uuid cannot be
    // read before that.
    ASSERT_TRUE(server->wait_status([](const json &s) { return s["runs"].size() == 1; }));
    std::string uuid = server->status()["runs"][0]["uuid"];
    for (const char *kind : {"json", "xml", "csv"}) {
        auto res = http->Get(("/api/runs/" + uuid + "." + kind).c_str());
        ASSERT_TRUE(res) << kind;
        ASSERT_EQ(res->status, 200) << kind;
        EXPECT_NE(res->get_header_value("Content-Disposition").find("attachment; filename=\""),
                  std::string::npos);
        // Saved as files because the check below takes paths, one for the JSON and one for the
        // XML.
        root.write(std::string("/download.") + kind, res->body);
    }
    expect_valid_results(root.host("/download.json"), root.host("/download.xml"));
    EXPECT_EQ(root.read("/download.csv").rfind("run,station,handset,", 0), 0u);
    // The step's row carries the plan's name for it, "GPIO 5", and its verdict.
    EXPECT_NE(root.read("/download.csv").find(",GPIO 5,passed,,"), std::string::npos);
    // These are a well-formed uuid that no run has, a format that is not offered, a path climbing
    // out through escaped slashes, and extra path after a valid name. Each must give a plain 404.
    const std::vector<std::string> unknown = {
        "/api/runs/00000000-0000-4000-8000-000000000000.json", "/api/runs/" + uuid + ".txt",
        "/api/runs/..%2F..%2Fetc%2Fpasswd.json", "/api/runs/" + uuid + ".json/../x"};
    for (const std::string &path : unknown) {
        auto res = http->Get(path.c_str());
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
    }
}

}  // namespace

#endif
