// The web view's HTTP interface, driven with cpp-httplib's client against a served root: the
// page, the screen as PNG at both depths, keys, touches and settings reaching the hardware,
// the verdicts read from the database without ever changing it, the event stream, and what is
// refused.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/emulation/record_line.h"
#include "platform/log.h"
#include "platform/unique_fd.h"
#include "sim/core/web_data.h"
#include "sim/core/web_view.h"
#include "sim/sim.h"
#include "tests/sim/framebuffer_paint.h"
#include "tests/sim/touch_reports.h"
#include "tests/support/child_process.h"
#include "tests/support/input_records.h"
#include "tests/support/png_image.h"
#include "tests/support/temp_root.h"

#if SIM_WEB_VIEW
#include <httplib.h>

namespace {

// Runs the served handset and its web view inside the test process and talks to them over real
// sockets, then checks the effect at the far end: input device records, sysfs files, the database
// or the log. The fixture starts a temporary root, the server, the web view and a client in that
// order, and reads from the page the token that changes must carry. Tests that need another
// scenario or other options restart all of it. Event streams are read on a separate thread, and
// such tests stop the web view themselves so that the thread can end. The last tests use no
// fixture and start the view or the command-line program directly.
class WebView : public ::testing::Test {
  protected:
    // A failed ASSERT leaves only this function, so members not reached yet keep their earlier
    // values. That is why the pointers must be null before it runs.
    void start(const std::string &scenario = "default",
               const SimServeOptions &options = SimServeOptions()) {
        root_ = std::make_unique<TempRoot>(scenario);
        std::string error;
        server_ = sim_serve_start(root_->path(), options, &error);
        ASSERT_NE(server_, nullptr) << error;
        // Port 0 lets the kernel pick a free port, so tests can run side by side; sim_web_port
        // tells which one it was.
        web_ = sim_web_start(root_->path(), 0, &error);
        ASSERT_NE(web_, nullptr) << error;
        client_ = std::make_unique<httplib::Client>("127.0.0.1", sim_web_port(web_));
        // The client counts in seconds, hence the division: 5000 ms becomes 5 when the time-out is
        // not scaled.
        client_->set_read_timeout(test_timeout_ms(5000) / 1000);
        token_ = page_token();
        ASSERT_EQ(token_.size(), 32u);
    }
    // The token the page was served with, as its script reads it.
    std::string page_token() {
        // Any failure gives an empty token, which the length check in start() then reports.
        auto page = client_->Get("/");
        if (!page) return "";
        const std::string mark = "name=\"handset-token\" content=\"";
        size_t at = page->body.find(mark);
        if (at == std::string::npos) return "";
        at += mark.size();
        // The token runs from the end of the mark to the next double quote.
        return page->body.substr(at, page->body.find('"', at) - at);
    }
    void SetUp() override { start(); }
    // Takes things down in the reverse order of start(), while the root's files are still there. A
    // test that has stopped the web view itself sets web_ to null first, so the view is not
    // stopped twice.
    void TearDown() override {
        client_.reset();
        sim_web_stop(web_);
        sim_serve_stop(server_);
    }
    // The pointers are cleared because start() may fail before it sets them, and the TearDown that
    // follows would stop the old servers again. The root is dropped by hand because the assignment
    // in start() would build the new TempRoot before destroying the old one.
    void restart(const std::string &scenario, const SimServeOptions &options = SimServeOptions()) {
        TearDown();
        web_ = nullptr;
        server_ = nullptr;
        root_.reset();  // first: it hands HANDSET_ROOT back as it found it
        start(scenario, options);
    }

    // A change as the page sends it.
    httplib::Result post(const char *path, const std::string &json) {
        return client_->Post(path, {{"X-Handset-Token", token_}}, json, "application/json");
    }

    // Must outlive the server and the web view, which work on its files.
    std::unique_ptr<TempRoot> root_;
    SimServer *server_ = nullptr;
    SimWeb *web_ = nullptr;
    std::unique_ptr<httplib::Client> client_;
    // Belongs to the running web view; start() reads it again after a restart.
    std::string token_;
};

// A row holds three bytes per pixel, so x = 10 is read from bytes 30 to 32.
std::vector<uint8_t> pixel(const RgbImage &img, int x, int y) {
    const uint8_t *p = img.rows[(size_t)y].data() + 3 * x;
    return {p[0], p[1], p[2]};
}

TEST_F(WebView, ServesThePageFiles) {
    const struct {
        const char *path;
        const char *type;
        const char *holds;
    } cases[] = {
        {"/", "text/html", "<canvas id=\"screen\""},
        {"/app.js", "text/javascript", "EventSource"},
        {"/style.css", "text/css", "#screen"},
    };
    for (const auto &c : cases) {
        auto res = client_->Get(c.path);
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, 200) << c.path;
        // The type must stand at the start of the header; a charset may follow it.
        EXPECT_EQ(res->get_header_value("Content-Type").find(c.type), 0u) << c.path;
        EXPECT_NE(res->body.find(c.holds), std::string::npos) << c.path;
    }
    // A path that climbs out of the page's files is answered as not found.
    auto missing = client_->Get("/../sim.h");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(WebView, AnswersOnlyToItsOwnAddressAndChangesOnlyByJson) {
    // A page of another site that points its own name at 127.0.0.1 sends its own Host.
    auto foreign = client_->Get("/api/info", {{"Host", "example.com"}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
    // The name localhost is accepted too, when it comes with the right port.
    auto local =
        client_->Get("/api/info", {{"Host", "localhost:" + std::to_string(sim_web_port(web_))}});
    ASSERT_TRUE(local);
    EXPECT_EQ(local->status, 200);

    // A form post (which any page may send without asking) changes nothing.
    httplib::Headers token = {{"X-Handset-Token", token_}};
    auto form = client_->Post("/api/key", token, "key=power", "application/x-www-form-urlencoded");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 415);
    auto text =
        client_->Post("/api/set", token, "{\"name\":\"headset\",\"value\":\"0\"}", "text/plain");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->status, 415);
    // The refused request asked for 0, so the 1 shows that it had no effect.
    EXPECT_EQ(root_->read("/sys/class/switch/h2w/state"), "1\n");
    EXPECT_TRUE(read_input_node("/dev/input/event0", 16, 50).empty());

    // Nothing but the loopback address listens (as the kernel's socket table shows).
    char port_hex[8];
    // The kernel prints ports as four upper-case hex digits: 8080 appears as 1F90.
    snprintf(port_hex, sizeof port_hex, "%04X", sim_web_port(web_));
    int listening = 0;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        FILE *f = fopen(table, "r");
        // A kernel without IPv6 has no tcp6 table, and there is nothing to check in it.
        if (!f) continue;
        char line[512];
        while (fgets(line, sizeof line, f)) {
            char local[64] = "", remote[64] = "", state[8] = "";
            // The leading number is matched but not stored, so three fields remain. The heading
            // line has no number there and is skipped.
            if (sscanf(line, "%*d: %63s %63s %7s", local, remote, state) != 3) continue;
            std::string addr = local;
            // State 0A is a listening socket. Connections the server has accepted carry the same
            // local port in another state and must not be counted.
            if (addr.size() < 5 || addr.substr(addr.size() - 4) != port_hex ||
                std::string(state) != "0A")
                continue;
            listening++;
            // The kernel prints the address as one 32-bit number, so on a little-endian machine
            // the loopback address reads backwards.
            EXPECT_EQ(addr, std::string("0100007F:") + port_hex) << table;
        }
        fclose(f);
    }
    // Exactly one listener: none would mean that the loop above had checked nothing.
    EXPECT_EQ(listening, 1);
}

TEST_F(WebView, ChangesNeedThePagesTokenAndOrigin) {
    const std::string own = "http://127.0.0.1:" + std::to_string(sim_web_port(web_));
    // Each entry has one thing wrong. The cut token is a true prefix, so a comparison that stopped
    // at the shorter length would let it in; the last two have the right token and fail on the
    // origin alone.
    const struct {
        const char *what;
        httplib::Headers headers;
    } refused[] = {
        {"no token", {}},
        {"a wrong token", {{"X-Handset-Token", std::string(32, '0')}}},
        {"a cut token", {{"X-Handset-Token", token_.substr(0, 31)}}},
        {"a foreign origin", {{"X-Handset-Token", token_}, {"Origin", "http://example.com"}}},
        {"another port", {{"X-Handset-Token", token_}, {"Origin", "http://127.0.0.1:1"}}},
    };
    // One request for each path that changes something. All five header sets are tried on all
    // three, fifteen refusals in total.
    const struct {
        const char *path, *body;
    } changes[] = {
        {"/api/key", R"({"key":"power"})"},
        {"/api/touch", R"({"steps":[{"phase":"down","x":10,"y":10},{"phase":"up"}]})"},
        {"/api/set", R"({"name":"headset","value":"0"})"},
    };
    for (const auto &r : refused) {
        for (const auto &c : changes) {
            auto res = client_->Post(c.path, r.headers, c.body, "application/json");
            ASSERT_TRUE(res) << r.what << " " << c.path;
            EXPECT_EQ(res->status, 403) << r.what << " " << c.path << ": " << res->body;
        }
    }
    // Read after all the refusals: the switch keeps its value, and neither the key device nor the
    // touch panel got a record.
    EXPECT_EQ(root_->read("/sys/class/switch/h2w/state"), "1\n");
    EXPECT_TRUE(read_input_node("/dev/input/event0", 16, 50).empty());
    EXPECT_TRUE(read_input_node("/dev/input/event1", 16, 50).empty());

    // The page's own origin with its token is taken.
    auto res = client_->Post("/api/set", {{"X-Handset-Token", token_}, {"Origin", own}},
                             R"({"name":"headset","value":"0"})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(root_->read("/sys/class/switch/h2w/state"), "0\n");
}

TEST_F(WebView, NamesThatArePathPartsAreRefusedAndTouchNothing) {
    // Each name would be joined to a folder under /proc/asound if it were taken: ".." would lead
    // to /proc itself. "card0" is a plain name, but the card's own folder stands there.
    const char *bad[] = {"..", ".", "../..", "a/b", "/", "", "card0"};
    for (const char *name : bad) {
        // The value "none" asks for the link to be removed, so a name let through here would aim
        // that removal at something else.
        nlohmann::json body = {{"name", "sound_card"}, {"value", std::string(name) + ":none"}};
        auto res = post("/api/set", body.dump());
        ASSERT_TRUE(res) << name;
        EXPECT_EQ(res->status, 409) << name << ": " << res->body;
        EXPECT_NE(res->body.find("sound_card"), std::string::npos) << res->body;
    }
    // A NUL inside a JSON text would cut the name short where it becomes a path.
    auto res = post("/api/set", R"({"name":"sound_card","value":"..\u0000x:none"})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 409) << res->body;
    res = post("/api/set", R"({"name":"head\u0000set","value":"0"})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 409) << res->body;
    struct stat st;
    // These files lie where a removal through the names above would have struck.
    EXPECT_EQ(stat(root_->host("/proc/asound/card0/id").c_str(), &st), 0);
    EXPECT_EQ(stat(root_->host("/proc/version").c_str(), &st), 0);
    EXPECT_EQ(stat(root_->host("/sys/class/switch/h2w/state").c_str(), &st), 0);
}

// Reads what has come on `fd` into *text until it holds `what` (or the peer closes).
bool read_until(int fd, std::string *text, const char *what) {
    // True means that the text came or that the peer closed or failed, so callers still have to
    // look at what was collected. Text is appended to what earlier calls read, which lets a mark
    // be found even when it arrives in two pieces.
    return wait_until(
        [&] {
            struct pollfd p = {fd, POLLIN, 0};
            char buf[4096];
            // Takes all that is ready before looking for the mark; the 1 ms poll keeps read() from
            // blocking when nothing is there.
            while (poll(&p, 1, 0) == 1) {
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0) return true;
                text->append(buf, (size_t)n);
            }
            return text->find(what) != std::string::npos;
        },
        5000);
}

// A stream opened on a raw socket, as a page or a script holds it: the answer's status once
// its head has come, and the socket held until the test ends.
int open_raw_stream(int port, std::string *head) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0) return -1;
    std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nAccept: text/event-stream\r\n\r\n";
    if (write(fd, request.data(), request.size()) != (ssize_t)request.size()) return -1;
    head->clear();
    // The descriptor is returned for any status, and the caller owns it. A refusal also has a
    // complete head, so the caller must check the status line.
    return read_until(fd, head, "\r\n\r\n") ? fd : -1;
}

TEST_F(WebView, ManyOpenStreamsLeaveKeysSettingsAndScreenshotsAnswering) {
    const int port = sim_web_port(web_);
    // Keeps the sockets open; dropping one would end its stream and free a place.
    std::vector<UniqueFd> streams;
    for (int i = 0; i < 50; i++) {
        std::string head;
        UniqueFd fd(open_raw_stream(port, &head));
        ASSERT_TRUE(fd.valid()) << "stream " << i << ": " << head;
        // The first twelve characters are the protocol version and the status code.
        ASSERT_EQ(head.compare(0, 12, "HTTP/1.1 200"), 0) << "stream " << i << ": " << head;
        streams.push_back(std::move(fd));
    }
    // The client waits for each answer only for a scaled while; a frozen server fails here.
    auto res = post("/api/key", R"({"key":"volumedown"})");
    ASSERT_TRUE(res) << "no answer to a key";
    EXPECT_EQ(res->status, 200) << res->body;
    // A key press makes four records, two for going down and two for coming up.
    EXPECT_EQ(read_input_node("/dev/input/event0").size(), 4u);
    res = post("/api/set", R"({"name":"headset","value":"2"})");
    ASSERT_TRUE(res) << "no answer to a setting";
    EXPECT_EQ(res->status, 200) << res->body;
    res = client_->Get("/api/screen.png");
    ASSERT_TRUE(res) << "no screenshot";
    EXPECT_EQ(res->status, 200);
    auto info = client_->Get("/api/info");
    ASSERT_TRUE(info);
    auto json = nlohmann::json::parse(info->body, nullptr, false);
    EXPECT_EQ(json["streams"], 50) << info->body;

    // Beyond the most it serves, a stream is refused with the reason, and the rest goes on.
    int most = json["max_streams"];
    for (int i = 50; i < most; i++) {
        std::string head;
        UniqueFd fd(open_raw_stream(port, &head));
        ASSERT_TRUE(fd.valid()) << "stream " << i;
        ASSERT_EQ(head.compare(0, 12, "HTTP/1.1 200"), 0) << "stream " << i << ": " << head;
        streams.push_back(std::move(fd));
    }
    std::string head;
    UniqueFd refused(open_raw_stream(port, &head));
    // The connection itself is accepted; the refusal comes as an HTTP answer on it.
    ASSERT_TRUE(refused.valid());
    EXPECT_EQ(head.compare(0, 12, "HTTP/1.1 503"), 0) << head;
    // The first read may have stopped at the end of the head, so the body with the reason is read
    // on into the same string.
    read_until(refused.get(), &head, "close one");
    EXPECT_NE(head.find(std::to_string(most) + " pages"), std::string::npos) << head;
    res = post("/api/key", R"({"key":"volumeup"})");
    ASSERT_TRUE(res) << "no answer to a key with every stream taken";
    EXPECT_EQ(res->status, 200) << res->body;
}

TEST_F(WebView, ScreenIsTheShownHalfAtBothDepths) {
    for (const char *scenario : {"default", "fb16"}) {
        SCOPED_TRACE(scenario);
        // SetUp has already started the default scenario; only the second one needs a restart.
        if (std::string(scenario) != "default") restart(scenario);
        long yres = fb_value(*root_, "yres");
        // Both halves are painted at the same spot, red in the first and blue in the second, so
        // the colour tells which half was sent. Each channel is either full or zero, and the same
        // bytes are expected at both depths.
        paint(*root_, 0, 10, 20, 0xff, 0x00, 0x00);
        paint(*root_, 1, 10, 20, 0x00, 0x00, 0xff);

        for (int frame : {0, 1}) {
            // The offset counts rows: 0 shows the first half, and one screen height shows the
            // second.
            root_->write("/sim/dev/graphics/fb0/yoffset", std::to_string(frame * yres) + "\n");
            auto res = client_->Get("/api/screen.png");
            ASSERT_TRUE(res);
            ASSERT_EQ(res->status, 200);
            EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
            RgbImage img;
            ASSERT_TRUE(decode_png(res->body, &img));
            EXPECT_EQ(img.width, (unsigned)fb_value(*root_, "xres"));
            EXPECT_EQ(img.height, (unsigned)yres);
            std::vector<uint8_t> want =
                frame == 0 ? std::vector<uint8_t>{0xff, 0, 0} : std::vector<uint8_t>{0, 0, 0xff};
            EXPECT_EQ(pixel(img, 10, 20), want) << "frame " << frame;
        }
    }
    // No half begins at this row, so the view must answer with an error instead of reading past
    // the framebuffer.
    root_->write("/sim/dev/graphics/fb0/yoffset", "100000\n");
    auto bad = client_->Get("/api/screen.png");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 503);
    EXPECT_NE(bad->body.find("outside the framebuffer"), std::string::npos) << bad->body;
}

TEST_F(WebView, KeysReachTheirDevices) {
    auto res = post("/api/key", R"({"key":"volumedown"})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    auto records = read_input_node("/dev/input/event0");
    // Records 0 and 2 are the key itself, pressed with value 1 and released with 0.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].code, KEY_VOLUMEDOWN);
    EXPECT_EQ(records[0].value, 1);
    EXPECT_EQ(records[2].value, 0);

    // The headset button is a key of the headset's own device.
    res = post("/api/key", R"({"key":"media"})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    records = read_input_node("/dev/input/event2");
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].code, KEY_MEDIA);

    // A body of the wrong form gets 400; a well-formed request naming a key that does not exist
    // gets 409.
    const struct {
        const char *body;
        int status;
        const char *says;
    } refused[] = {
        {R"({"key":"nosuchkey"})", 409, "unknown key"},
        {R"({"key":42})", 400, "name the key"},
        {R"(["power"])", 400, "not a JSON object"},
        {"{", 400, "not a JSON object"},
    };
    for (const auto &c : refused) {
        res = post("/api/key", c.body);
        ASSERT_TRUE(res) << c.body;
        EXPECT_EQ(res->status, c.status) << c.body;
        EXPECT_NE(res->body.find(c.says), std::string::npos) << res->body;
    }
}

TEST_F(WebView, TouchStepsArriveAsOneContact) {
    auto res = post("/api/touch", R"({"steps":[{"phase":"down","x":100,"y":200},
                                               {"phase":"move","x":150,"y":260}]})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    // The lift comes in a later request, as when the pointer is released.
    res = post("/api/touch", R"({"steps":[{"phase":"up"}]})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;

    // The panel has twice the display's resolution, so a touch at x = 100 is recorded as 200 and
    // decoded as 200 * 480 / 960 = 100.
    Touch t = decode_touch(read_input_node("/dev/input/event1"));
    EXPECT_EQ(t.contacts, 1) << "a second contact began";
    // One report each for down, move and lift. The lift carries no position, which is why only two
    // points are expected.
    EXPECT_EQ(t.reports, 3);
    EXPECT_EQ(t.points, (std::vector<std::pair<int, int>>{{100, 200}, {150, 260}}));
    EXPECT_GE(t.tracking_id, 0);
    EXPECT_TRUE(t.lifted);
    EXPECT_EQ(t.presses, 1);
    EXPECT_EQ(t.releases, 1);

    // A request with one bad step delivers none of its steps.
    for (const char *bad :
         {R"({"steps":[{"phase":"down","x":1,"y":1},{"phase":"hover"}]})",
          R"({"steps":[{"phase":"down","x":-1,"y":5}]})",
          R"({"steps":[{"phase":"move","x":"1","y":5}]})", R"({"steps":[]})", R"({"points":[]})",
          // off the 480 x 854 panel and its virtual keys
          R"({"steps":[{"phase":"down","x":10,"y":10},{"phase":"move","x":10,"y":4000}]})",
          R"({"steps":[{"phase":"down","x":480,"y":10}]})"}) {
        res = post("/api/touch", bad);
        ASSERT_TRUE(res) << bad;
        EXPECT_EQ(res->status, 400) << bad;
    }
    // The good touch was taken by the read above, so any record found now would come from a
    // refused request.
    EXPECT_TRUE(read_input_node("/dev/input/event1", 16, 50).empty());
}

TEST_F(WebView, SettingsAreListedAndChangeTheHardware) {
    auto res = post("/api/set", R"({"name":"headset","value":"2"})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(root_->read("/sys/class/switch/h2w/state"), "2\n");
    // A number is taken as its text.
    res = post("/api/set", R"({"name":"headset","value":0})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(root_->read("/sys/class/switch/h2w/state"), "0\n");

    // The request is well formed but its value is not one the setting takes, so it gets 409 like
    // an unknown name, and the message tells which values are wanted.
    res = post("/api/set", R"({"name":"headset","value":"7"})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 409);
    EXPECT_NE(res->body.find("want 0"), std::string::npos) << res->body;
    res = post("/api/set", R"({"name":"no.such.thing","value":"1"})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 409);
    EXPECT_NE(res->body.find("unknown setting"), std::string::npos) << res->body;

    auto list = client_->Get("/api/settings");
    ASSERT_TRUE(list);
    auto json = nlohmann::json::parse(list->body, nullptr, false);
    ASSERT_TRUE(json.contains("settings")) << list->body;
    size_t count = 0;
    bool headset_listed = false;
    for (const auto &s : json["settings"]) {
        count++;
        if (s["name"] != "headset") continue;
        headset_listed = true;
        EXPECT_EQ(s["value"], "0");  // the last value set from the page, not the refused one
        EXPECT_NE(s["help"].get<std::string>().find("0|1|2"), std::string::npos);
    }
    EXPECT_TRUE(headset_listed);
    // The page lists as many settings as the simulator has, so one added there must show up here
    // too.
    EXPECT_EQ(count, sim_settings().size());
}

// Returns nothing because ASSERT can only be used in a function without a result. The connection
// is closed before the view is asked, so no lock remains.
void make_database(const TempRoot &root, const char *sql) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(root.host("/productinfo/engtest.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 2000);  // the web view may be reading it just then
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST_F(WebView, VerdictsComeFromTheDatabaseWhichStaysUntouched) {
    std::string db = root_->host("/productinfo/engtest.db");
    // Asked before the database exists: the answer still lists every item and gives the reason in
    // its error field.
    auto res = client_->Get("/api/verdicts");
    ASSERT_TRUE(res);
    auto json = nlohmann::json::parse(res->body, nullptr, false);
    EXPECT_NE(json.value("error", "").find("no database"), std::string::npos) << res->body;
    ASSERT_EQ(json["items"].size(), 15u);
    EXPECT_EQ(access(db.c_str(), F_OK), -1) << "reading made the database";

    // Only four of the items get a row, so the answer must fill in the others from the fixed list.
    // The ids match the items' places in that list.
    make_database(*root_,
                  "CREATE TABLE factorytest(id INTEGER PRIMARY KEY, groupid INTEGER,"
                  "name VARCHAR(32),value INTEGER);"
                  "INSERT INTO factorytest VALUES(0,0,'TEST_TP',1);"
                  "INSERT INTO factorytest VALUES(1,0,'TEST_KEY',2);"
                  "INSERT INTO factorytest VALUES(5,0,'TEST_GSENSOR',7);"
                  "INSERT INTO factorytest VALUES(14,0,'TEST_WIFI',0);");
    res = client_->Get("/api/verdicts");
    ASSERT_TRUE(res);
    json = nlohmann::json::parse(res->body, nullptr, false);
    EXPECT_FALSE(json.contains("error")) << res->body;
    ASSERT_EQ(json["items"].size(), 15u);
    // The order is part of the interface, because the id of an item is its index here.
    const char *keys[] = {"TEST_TP",
                          "TEST_KEY",
                          "TEST_FCAMERA",
                          "TEST_BCAMERA",
                          "TEST_VB_BL",
                          "TEST_GSENSOR",
                          "TEST_PHONE_LOOPBACK",
                          "TEST_RECEIVER",
                          "TEST_HEADSET",
                          "TEST_FM",
                          "TEST_CHARGE",
                          "TEST_SDCARD",
                          "TEST_SIMCARD",
                          "TEST_BT",
                          "TEST_WIFI"};
    for (int i = 0; i < 15; i++) {
        EXPECT_EQ(json["items"][i]["id"], i);
        EXPECT_EQ(json["items"][i]["key"], keys[i]);
    }
    EXPECT_EQ(json["items"][0]["value"], 1);
    EXPECT_EQ(json["items"][1]["value"], 2);
    EXPECT_EQ(json["items"][5]["value"], 7);  // shown as it is stored
    // A stored 0 stays 0, while an item without a row has null.
    EXPECT_EQ(json["items"][14]["value"], 0);
    EXPECT_TRUE(json["items"][2]["value"].is_null());

    // A writer holding the database makes the read give up with a reason (before the client's
    // time-out); the writer is never disturbed.
    sqlite3 *writer = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
    // The update stays uncommitted while the view tries to read.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE; UPDATE factorytest SET value=1 WHERE id=1;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    res = client_->Get("/api/verdicts");
    ASSERT_TRUE(res);
    json = nlohmann::json::parse(res->body, nullptr, false);
    EXPECT_NE(json.value("error", "").find("locked"), std::string::npos) << res->body;
    // The commit would fail if the view still held a lock on the database.
    EXPECT_EQ(sqlite3_exec(writer, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(writer);
    res = client_->Get("/api/verdicts");
    ASSERT_TRUE(res);
    // Was 2 before the writer's update, so this is a new read and not a remembered answer.
    EXPECT_EQ(nlohmann::json::parse(res->body, nullptr, false)["items"][1]["value"], 1);
}

TEST_F(WebView, LogTailSendsWholeLinesFromAnOffset) {
    root_->write("/sim/log/main.log", "first line\nsecond line\npart");
    auto res = client_->Get("/api/log");
    ASSERT_TRUE(res);
    auto json = nlohmann::json::parse(res->body, nullptr, false);
    // The unfinished "part" is held back. The offset stops after the last newline: 11 bytes for
    // the first line and 12 for the second make 23.
    EXPECT_EQ(json["text"], "first line\nsecond line\n");
    long offset = json["offset"];
    EXPECT_EQ(offset, 23);

    root_->write("/sim/log/main.log", "first line\nsecond line\npartial line\n");
    // Reading from 23 gives the line whole, including the four bytes that were there before.
    res = client_->Get("/api/log?since=" + std::to_string(offset));
    ASSERT_TRUE(res);
    json = nlohmann::json::parse(res->body, nullptr, false);
    EXPECT_EQ(json["text"], "partial line\n");
    EXPECT_EQ(json["reset"], false);

    // A log started anew is read from its start.
    root_->write("/sim/log/main.log", "new\n");
    // 36 was the end of the old log (23 + 13). The new log has only 4 bytes, so the offset lies
    // beyond its end and the answer starts again from 0.
    res = client_->Get("/api/log?since=36");
    ASSERT_TRUE(res);
    json = nlohmann::json::parse(res->body, nullptr, false);
    EXPECT_EQ(json["text"], "new\n");
    EXPECT_EQ(json["reset"], true);

    // A negative offset is refused as a bad request, not taken as the start.
    res = client_->Get("/api/log?since=-4");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
}

// The event stream of one page, collected by a thread of its own.
struct EventStream {
    // Guards text, which the reader appends to while the test searches it.
    std::mutex lock;
    std::string text;
    // Atomic because the reader thread clears it while the test waits on it.
    std::atomic<bool> open{true};
    std::thread reader;

    explicit EventStream(int port) {
        // Started in the body, when the other members are already built, since the thread uses
        // them at once.
        reader = std::thread([this, port] {
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(test_timeout_ms(10000) / 1000);
            // The call returns only when the stream ends or the time-out passes. Returning true
            // from the receiver keeps it going.
            c.Get("/api/events", [this](const char *data, size_t n) {
                std::lock_guard<std::mutex> guard(lock);
                text.append(data, n);
                return true;
            });
            open = false;
        });
    }
    // Waits for the stream to end, so a test should stop the web view before its EventStream goes
    // out of scope; the fixture's TearDown would come too late.
    ~EventStream() {
        if (reader.joinable()) reader.join();
    }
    // Searches all that has come so far, so a mark split between two chunks is still found once
    // both are in.
    size_t count(const std::string &what) {
        std::lock_guard<std::mutex> guard(lock);
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }
};

TEST_F(WebView, EventsTellOfFlipsLogLinesAndVerdictsAndEndWithTheServer) {
    EventStream events(sim_web_port(web_));
    // A new stream begins with one frame event and one verdicts event, even though there is no
    // database yet. Waiting for them gives the counts below a known start.
    ASSERT_TRUE(wait_until([&] { return events.count("event: frame") == 1; }));
    EXPECT_TRUE(wait_until([&] { return events.count("event: verdicts") == 1; }));

    // A flip: the other half is shown.
    paint(*root_, 1, 0, 0, 0xff, 0xff, 0xff);
    // The offset moves by one screen height, 854 rows on the default handset.
    root_->write("/sim/dev/graphics/fb0/yoffset", std::to_string(fb_value(*root_, "yres")) + "\n");
    ASSERT_TRUE(wait_until([&] { return events.count("event: frame") == 2; }, 3000));
    EXPECT_EQ(events.count("\"yoffset\":854"), 1u);

    ASSERT_EQ(sim_record_line(root_->host("/sim/log/main.log"),
                              "01-01 00:00:00.000 D/FACTORY(  1): [test_key_start]: start\n"),
              0);
    EXPECT_TRUE(wait_until([&] { return events.count("[test_key_start]: start") == 1; }, 3000));

    make_database(*root_,
                  "CREATE TABLE factorytest(id INTEGER PRIMARY KEY, groupid INTEGER,"
                  "name VARCHAR(32),value INTEGER);"
                  "INSERT INTO factorytest VALUES(1,0,'TEST_KEY',2);");
    // The reader may catch the new database half made (a table without its row yet): what
    // counts is an event with the stored verdict.
    EXPECT_TRUE(wait_until([&] { return events.count("\"value\":2") > 0; }, 3000));
    // One came when the stream opened and at least one after the database was made.
    EXPECT_GE(events.count("event: verdicts"), 2u);

    // Stopping the web view ends the open stream (well before the reader's own time-out)
    // instead of waiting for the page to go.
    sim_web_stop(web_);
    web_ = nullptr;
    EXPECT_TRUE(wait_until([&] { return !events.open; }, 5000));
}

TEST_F(WebView, TailFollowsTheLogAcrossARotation) {
    const std::string log = root_->host("/sim/log/main.log");
    ASSERT_EQ(sim_record_line(log, "one\ntwo\n"), 0);
    TailCursor cursor;
    // Set to true beforehand, so a false result shows that the call wrote it.
    bool reset = true;
    // A fresh cursor starts with what the log already holds, and this does not count as a reset.
    EXPECT_EQ(web_read_tail(log, &cursor, kTailBytes, &reset), "one\ntwo\n");
    EXPECT_FALSE(reset);

    // Lines the old file got after the last read come first, then the new file's.
    ASSERT_EQ(sim_record_line(log, "three\n"), 0);
    // Renaming to ".1" and letting the next write create a new file is what a rotation looks like
    // to the reader.
    ASSERT_EQ(rename(log.c_str(), (log + ".1").c_str()), 0);
    ASSERT_EQ(sim_record_line(log, "four\n"), 0);
    EXPECT_EQ(web_read_tail(log, &cursor, kTailBytes, &reset), "three\nfour\n");
    EXPECT_FALSE(reset);
    // A writer that still holds the old file adds a line there after the reader moved on.
    ASSERT_EQ(sim_record_line(log + ".1", "late\n"), 0);
    EXPECT_EQ(web_read_tail(log, &cursor, kTailBytes, &reset), "late\n");
    EXPECT_EQ(web_read_tail(log, &cursor, kTailBytes, &reset), "") << "read once";

    // Over the HTTP interface: the answer names the file, and the next question names it back.
    auto res = client_->Get("/api/log");
    ASSERT_TRUE(res);
    auto json = nlohmann::json::parse(res->body, nullptr, false);
    // The view does not share the cursor above: a first question is answered from the current file
    // alone, without the rotated one.
    EXPECT_EQ(json["text"], "four\n");
    ASSERT_EQ(sim_record_line(log, "five\n"), 0);
    ASSERT_EQ(rename(log.c_str(), (log + ".1").c_str()), 0);
    ASSERT_EQ(sim_record_line(log, "six\n"), 0);
    // The offset belongs to the file named with it. After the rename that file is ".1", so its
    // rest, "five", comes before the new file.
    res = client_->Get("/api/log?since=" + std::to_string(json["offset"].get<long>()) +
                       "&file=" + std::to_string(json["file"].get<long long>()));
    ASSERT_TRUE(res);
    json = nlohmann::json::parse(res->body, nullptr, false);
    EXPECT_EQ(json["text"], "five\nsix\n");
    EXPECT_EQ(json["reset"], false);

    // Rotated twice between two reads: the lines in between are gone, and the reader is told.
    ASSERT_EQ(rename(log.c_str(), (log + ".1").c_str()), 0);
    ASSERT_EQ(sim_record_line(log, "seven\n"), 0);
    ASSERT_EQ(rename(log.c_str(), (log + ".1").c_str()), 0);
    ASSERT_EQ(sim_record_line(log, "eight\n"), 0);
    // The cursor was last in the file that held "four", and two more renames have replaced that
    // file. Nothing links it to the present log, so "five", "six" and "seven" are skipped and
    // reset says so.
    EXPECT_EQ(web_read_tail(log, &cursor, kTailBytes, &reset), "eight\n");
    EXPECT_TRUE(reset);
}

// Numbered lines of one writer: "WRITER n=N" and padding.
std::string numbered_line(const char *writer, int n) {
    return std::string(writer) + " n=" + std::to_string(n) + " " + std::string(40, '.');
}

TEST_F(WebView, ServedLogIsRotatedWithNothingLostWhileWritersAppend) {
    SimServeOptions options;
    // Small enough for the writers to fill quickly, and set through a restart because the server
    // takes its options when it starts.
    options.log_limit = 64 * 1024;
    restart("default", options);
    const std::string log = root_->host("/sim/log/main.log");
    EventStream events(sim_web_port(web_));
    ASSERT_TRUE(wait_until([&] { return events.count("event: frame") == 1; }));

    // One writer keeps the log open (the platform's log, as the programs write it), two append
    // by path (as the simulator's parts do); each goes on for a while after the rotation.
    std::atomic<bool> rotated{false};
    // Counts the lines each writer adds once the rotation is known; at 50 the writer stops.
    std::atomic<int> after[3] = {{0}, {0}, {0}};
    const char *names[3] = {"kept", "path1", "path2"};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; w++) {
        writers.emplace_back([&, w] {
            // The loop has no end of its own before the rotation, so `rotated` must be set for the
            // threads to finish.
            for (int n = 0; after[w] < 50; n++) {
                std::string line = numbered_line(names[w], n);
                if (w == 0)
                    android_log_write(ANDROID_LOG_DEBUG, "ROTATE", line.c_str());
                else
                    sim_record_line(log, "01-01 00:00:00.000 D/ROTATE(  1): " + line + "\n");
                if (rotated) after[w]++;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    struct stat st;
    bool seen = wait_until([&] { return stat((log + ".1").c_str(), &st) == 0; }, 10000);
    // Set even when no rotation was seen. Otherwise the writers would never stop and the joins
    // would hang, which is also why the check comes after them.
    rotated = true;
    for (auto &t : writers) t.join();
    ASSERT_TRUE(seen) << "the log was not rotated";
    // The size is the one found when the rotated file first appeared: it may not be moved away
    // before the limit is reached.
    EXPECT_GE(st.st_size, options.log_limit);

    // Every line whole, and each writer's numbers run on without a gap from the old file into
    // the new one.
    std::string all = root_->read("/sim/log/main.log.1") + root_->read("/sim/log/main.log");
    int next[3] = {0, 0, 0};
    size_t lines = 0;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "a line without its end";
        std::string line = all.substr(at, end - at);
        at = end + 1;
        // Lines without the writers' tag come from elsewhere and are passed over.
        size_t tag = line.find("/ROTATE(");
        if (tag == std::string::npos) continue;
        // The message begins after the three characters "): ", searched from the tag on so that
        // the date cannot match.
        std::string text = line.substr(line.find("): ", tag) + 3);
        int w = 0;
        // The name is compared together with the space after it; w = 3 means that no writer
        // matched.
        while (w < 3 && text.compare(0, strlen(names[w]) + 1, std::string(names[w]) + " ") != 0)
            w++;
        ASSERT_LT(w, 3) << line;
        // The whole text is compared, so a torn or mixed line fails as well as a missing or
        // repeated number.
        EXPECT_EQ(text, numbered_line(names[w], next[w])) << "after line " << lines;
        next[w]++;
        lines++;
    }
    // The page got each line once, and was never told to start over. The writers' last lines
    // reach the page in any order: each is waited for.
    for (int w = 0; w < 3; w++) {
        std::string last = numbered_line(names[w], next[w] - 1);
        ASSERT_TRUE(wait_until([&] { return events.count(last) >= 1; }, 5000)) << last;
    }
    for (int w = 0; w < 3; w++) {
        // The first, middle and last line of each writer are sampled: with 300 lines these are 0,
        // 150 and 299. A count of 2 would mean that a line was sent again around the rotation.
        for (int n : {0, next[w] / 2, next[w] - 1})
            EXPECT_EQ(events.count(numbered_line(names[w], n)), 1u) << names[w] << " " << n;
    }
    EXPECT_EQ(events.count("event: log\ndata: {\"reset\":true"), 1u)
        << "only the first log event starts anew";
    sim_web_stop(web_);  // ends the stream
    web_ = nullptr;
}

TEST(WebViewStart, RefusesABusyPortAndAFolderThatIsNoRoot) {
    TempRoot root;
    std::string error;
    // The web view can be started on a root that no server is running on.
    SimWeb *first = sim_web_start(root.path(), 0, &error);
    ASSERT_NE(first, nullptr) << error;
    EXPECT_EQ(sim_web_start(root.path(), sim_web_port(first), &error), nullptr);
    EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;
    sim_web_stop(first);
    EXPECT_EQ(sim_web_start(root.path() + "/nowhere", 0, &error), nullptr);
    // Above 65535, the highest port. Cut to 16 bits it would become 4464 and might be opened by
    // mistake.
    EXPECT_EQ(sim_web_start(root.path(), 70000, &error), nullptr);
}

// The address `serve` printed on a line of its own, or "".
std::string printed_address(const std::string &output) {
    // The newline in front ties the match to the start of a line, so an address inside a sentence
    // does not count.
    size_t at = output.find("\nhttp://127.0.0.1:");
    if (at == std::string::npos) return "";
    size_t end = output.find('\n', at + 1);
    // Without the closing newline the line may still be arriving, and its port could be cut short.
    if (end == std::string::npos) return "";
    std::string line = output.substr(at + 1, end - at - 1);
    return line.back() == '/' ? line : "";
}

TEST(WebViewCommand, ServePrintsTheAddressAndTakesAPort) {
    TempRoot root;
    ChildProcess serve({HANDSET_SIM_BIN, "serve", root.path()});
    // The slash and newline end the address line, so the port is complete once they are seen.
    ASSERT_TRUE(wait_until_output(serve, "/\n", 10000)) << serve.output() << serve.errors();
    std::string address = printed_address(serve.output());
    ASSERT_FALSE(address.empty()) << serve.output();
    // The number ends at the slash, where stoi stops reading.
    int port = std::stoi(address.substr(strlen("http://127.0.0.1:")));
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(test_timeout_ms(5000) / 1000);
    auto res = client.Get("/api/info");
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("\"served\":true"), std::string::npos) << res->body;

    // The port is taken now: asking for it is an error, not a silent second server.
    TempRoot other;
    ChildProcess clash({HANDSET_SIM_BIN, "serve", other.path(), "--web", std::to_string(port)});
    EXPECT_EQ(clash.wait(10000), 1);
    EXPECT_NE(clash.errors().find("cannot listen on 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << clash.errors();
    EXPECT_EQ(serve.stop(10000), 0);

    // The failed start above must leave its root fit to be served again.
    ChildProcess quiet({HANDSET_SIM_BIN, "serve", other.path(), "--no-web"});
    ASSERT_TRUE(wait_until_output(quiet, "Ctrl-C stops", 10000)) << quiet.errors();
    EXPECT_EQ(quiet.output().find("http://"), std::string::npos) << quiet.output();
    EXPECT_EQ(quiet.stop(10000), 0);

    ChildProcess bad({HANDSET_SIM_BIN, "serve", other.path(), "--web", "http"});
    EXPECT_EQ(bad.wait(10000), 2);
    EXPECT_NE(bad.errors().find("--web takes a port number"), std::string::npos) << bad.errors();
    // In turn: text after the number, a negative size, a unit without a number, and a size far too
    // large.
    for (const char *limit : {"12x", "-1", "M", "2000000M"}) {
        ChildProcess bad_limit({HANDSET_SIM_BIN, "serve", other.path(), "--log-limit", limit});
        EXPECT_EQ(bad_limit.wait(10000), 2) << limit;
        EXPECT_NE(bad_limit.errors().find("--log-limit takes a size"), std::string::npos)
            << limit << ": " << bad_limit.errors();
    }
}

TEST(WebViewCommand, ServeRotatesTheLogAtItsLimit) {
    TempRoot root;
    ChildProcess serve({HANDSET_SIM_BIN, "serve", root.path(), "--no-web", "--log-limit", "4K"});
    ASSERT_TRUE(wait_until_output(serve, "Ctrl-C stops", 10000)) << serve.errors();
    std::string lines;
    // Each line has 39 to 41 bytes, 8090 in total, about twice the limit of 4096.
    for (int i = 0; i < 200; i++)
        lines += "01-01 00:00:00.000 D/TEST(  1): line " + std::to_string(i) + "\n";
    ASSERT_EQ(sim_record_line(root.host("/sim/log/main.log"), lines), 0);
    ASSERT_TRUE(wait_until([&] { return !root.read("/sim/log/main.log.1").empty(); }, 5000));
    // The lines were written in one call and moved as a whole: the file is renamed after it has
    // passed the limit, not cut at it.
    EXPECT_EQ(root.read("/sim/log/main.log.1"), lines);
    EXPECT_EQ(serve.stop(10000), 0);
}

}  // namespace

#else

// Without the HTTP library the start function still exists but always fails. The test checks that
// and then skips, giving the function's own reason.
TEST(WebView, BuiltWithoutTheWebView) {
    std::string error;
    EXPECT_EQ(sim_web_start("/nowhere", 0, &error), nullptr);
    GTEST_SKIP() << error;
}

#endif
