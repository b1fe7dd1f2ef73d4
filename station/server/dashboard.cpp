// The station server's dashboard: see dashboard.h.
#include "station/server/dashboard.h"

#if STATION_DASHBOARD

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <httplib.h>
#include <memory>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "localweb/local_web_http.h"
#include "station/server/station_server.h"

#ifndef STATION_SOURCE_DIR
// Serves the dashboard's page, its live event stream, the result downloads and the change requests
// over HTTP on the loopback address. Starting binds the port, adds the routes and runs the
// listener on a thread of its own; the handlers then run on the web server's pool and share one
// Dashboard. Changes pass the origin, token and JSON checks before they reach the StationServer,
// while each stream follows the LineBoard from the change number it last sent. Stopping joins the
// listener before the Dashboard is freed. Without cpp-httplib the same functions exist, but
// starting reports an error.
#define STATION_SOURCE_DIR ""
#endif

using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

// Each event stream holds a thread while it is open: the streams get at most half of them, so
// the page and its buttons always have the other half.
constexpr int kThreads = 16;
// 16 / 2 = 8 streams. Raising this to kThreads would let open pages take every thread and leave
// none for a button's request.
constexpr int kMaxStreams = kThreads / 2;
constexpr int kStreamWaitMs = 250;  // a stream notices the server's end within this time
constexpr int kPingMs = 2000;       // and a closed page within this time
// Changes are sent at most ten times a second: a hundred handsets reporting every step come
// as one event with the tiles that changed, not as thousands.
constexpr int kEventGapMs = 100;
constexpr size_t kMaxBody = 16 * 1024;
const char kTokenMark[] = "{{STATION_TOKEN}}";

// The page's files: beside the installed binary first, else in the source tree.
std::string find_web_dir() {
    char self[PATH_MAX];
    // readlink writes no ending NUL, so one byte is held back for the one added below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        std::string dir(self);
        // Cuts the binary's name off: "/opt/x/station" becomes "/opt/x", and
        // "/opt/x/web/index.html" is then looked for.
        dir.resize(dir.rfind('/'));
        if (access((dir + "/web/index.html").c_str(), R_OK) == 0) return dir + "/web";
    }
    return std::string(STATION_SOURCE_DIR) + "/web";
}

bool read_file(const std::string &file, std::string *text) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

}  // namespace

// The routes and the listener thread hold this object's plain address, so it must neither move nor
// be freed before the listener is joined. The counter and the flag are atomic because several
// threads use them; the other plain fields are set before the listener starts.
struct Dashboard {
    StationServer *server = nullptr;
    std::string web_dir, token;
    int port = 0;
    httplib::Server http;
    std::thread listener;
    std::atomic<bool> listener_done{false};
    std::atomic<int> streams{0};
};

namespace {

const LocalWebFile kPageFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/dashboard.js", "dashboard.js", "text/javascript; charset=utf-8"},
    {"/dashboard.css", "dashboard.css", "text/css; charset=utf-8"},
};

// A change request: from this page's origin, with its token, as a JSON object. false after
// replying with the reason.
bool change_request(Dashboard *d, const httplib::Request &req, httplib::Response &res, json *body) {
    // The checks run from the request's source to its content, and the body is parsed only once
    // origin and token are right.
    if (!local_web_origin_is_own(req.get_header_value("Origin"), d->port)) {
        local_web_reply_error(res, 403, "changes are taken only from the dashboard's own page");
        return false;
    }
    if (!local_web_same_secret(req.get_header_value("X-Station-Token"), d->token)) {
        local_web_reply_error(res, 403, "the request lacks the dashboard's token: reload the page");
        return false;
    }
    // Compares just the 16 characters of "application/json", so "application/json; charset=utf-8"
    // passes too. A missing header reads as empty and is refused.
    if (req.get_header_value("Content-Type").compare(0, 16, "application/json") != 0) {
        local_web_reply_error(res, 415, "send the request as application/json");
        return false;
    }
    *body = json::parse(req.body, nullptr, false);
    // Parsing was told not to throw: malformed text gives a discarded value, which is no object
    // and ends here with arrays and plain values.
    if (!body->is_object()) {
        local_web_reply_error(res, 400, "the request is not a JSON object");
        return false;
    }
    return true;
}

// A missing key and a value of another type both give "", so callers need one test: {"root": 5} is
// refused just as {} is.
std::string text_of(const json &j, const char *key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// A change the server turns down is a 409, which keeps it apart from the 400 of a malformed
// request; the server's message goes to the page either way.
void reply_change(httplib::Response &res, int rc, const std::string &message) {
    if (rc == 0)
        local_web_reply_json(res, 200, {{"ok", true}, {"message", message}});
    else
        local_web_reply_error(res, 409, message);
}

void handle_change(Dashboard *d, const std::string &what, const httplib::Request &req,
                   httplib::Response &res) {
    json body;
    if (!change_request(d, req, res, &body)) return;
    StationServer *s = d->server;
    std::string message, root = text_of(body, "root");
    // Handled ahead of the root check, because an answer names a prompt and carries no root.
    if (what == "answer") {
        std::string a = text_of(body, "answer");
        auto id = body.find("prompt");
        if ((a != "yes" && a != "no") || id == body.end() || !id->is_number_integer())
            return local_web_reply_error(res, 400,
                                         "send {\"prompt\": ID, \"answer\": \"yes\" or \"no\"}");
        return reply_change(res, s->answer(id->get<int>(), a == "yes", "dashboard", &message),
                            message);
    }
    if (root.empty())
        return local_web_reply_error(res, 400, "name the handset's root: {\"root\": PATH}");
    if (what == "add")
        return reply_change(res, s->add(root, text_of(body, "web_view"), &message), message);
    if (what == "remove") return reply_change(res, s->remove(root, -1, &message), message);
    // add_routes registers four names and three have returned above, so this is "retest". A new
    // route needs its own branch before this line, or it would retest the handset.
    reply_change(res, s->retest(root, &message), message);
}

// The blank line ends the event. A line break inside the JSON text would end its data line early,
// so the text has to be a single line.
std::string sse_event(const char *name, const json &data) {
    return std::string("event: ") + name + "\ndata: " + local_web_json_text(data) + "\n\n";
}

// What one open page has been sent: seq is the board's change number it has reached, and the two
// times drive the ping and the gap between events.
struct Stream {
    uint64_t seq = 0;
    bool first = true;
    Clock::time_point last_write = Clock::now(), last_event;
};

// One step of an event stream: everything at first, then what changed (or, after a while, a
// ping that finds out whether the page is still there). False when the page has gone.
bool stream_step(Dashboard *d, Stream *s, httplib::DataSink &sink) {
    LineBoard &board = d->server->board();
    std::string out;
    if (s->first) {
        // The snapshot sets seq to the change it shows, so the first update starts right after it
        // and no change between the two is lost.
        out = sse_event("state", board.snapshot(&s->seq));
        s->first = false;
    } else {
        // With the last event 30 ms ago this sleeps 70 ms. Changes made meanwhile are not lost:
        // the board compares numbers, so they come together in the next update.
        auto gap = std::chrono::milliseconds(kEventGapMs) - (Clock::now() - s->last_event);
        if (gap.count() > 0) std::this_thread::sleep_for(gap);
        json update;
        if (board.wait_update(&s->seq, kStreamWaitMs, &update)) out = sse_event("update", update);
        // Asked separately because wait_update gives false both for a quiet board and for one that
        // stops.
        if (board.stopping()) {
            sink.done();
            return true;
        }
    }
    auto now = Clock::now();
    if (!out.empty()) s->last_event = now;
    // A line that starts with a colon is a comment in an event stream, which the browser ignores.
    // Any write resets the time, so a busy stream sends no pings.
    if (out.empty() && now - s->last_write > std::chrono::milliseconds(kPingMs)) out = ": ping\n\n";
    // True with nothing written keeps the stream open; the web server calls the step again.
    if (out.empty()) return true;
    s->last_write = now;
    // A failed write is how a closed page is noticed; the false ends the stream.
    return sink.write(out.data(), out.size());
}

void handle_events(Dashboard *d, httplib::Response &res) {
    // fetch_add gives the count before this stream: the eighth sees 7 and stays, the ninth sees 8,
    // takes its own count back and is refused. Counting first keeps two simultaneous requests from
    // both taking the last place.
    if (d->streams.fetch_add(1) >= kMaxStreams) {
        d->streams--;
        return local_web_reply_error(res, 503,
                                     "too many open dashboards: this station server keeps " +
                                         std::to_string(kMaxStreams) +
                                         " live pages at most; close one and reload this one");
    }
    // The provider runs after this function has returned, so it must share ownership of the
    // stream's state; std::function also needs a callable that can be copied, which rules out a
    // unique_ptr.
    auto stream = std::make_shared<Stream>();
    res.set_header("Cache-Control", "no-store");
    // The second callback runs when the response is over, however it ended, and gives the place
    // back. Without it, eight closed pages would block all later ones.
    res.set_chunked_content_provider(
        "text/event-stream",
        [d, stream](size_t, httplib::DataSink &sink) { return stream_step(d, stream.get(), sink); },
        [d](bool) { d->streams--; });
}

void handle_download(Dashboard *d, const httplib::Request &req, httplib::Response &res) {
    static const struct {
        const char *kind, *type;
    } kTypes[] = {{"json", "application/json"},
                  {"xml", "application/xml; charset=utf-8"},
                  {"csv", "text/csv; charset=utf-8"}};
    std::string file, name, text;
    const std::string kind = req.matches[2];
    // An unknown run is a 404; a known run whose file can no longer be read is a 410 below.
    if (!d->server->archive().find(req.matches[1], kind, &file, &name))
        return local_web_reply_error(res, 404, "this session has no such run");
    if (!read_file(file, &text))
        return local_web_reply_error(res, 410, "the results file " + file + " is gone");
    // The route's pattern admits only these three kinds, so one entry matches. A kind added to the
    // pattern needs an entry here, or its reply would stay empty.
    for (const auto &t : kTypes)
        if (kind == t.kind) {
            res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
            res.set_header("Cache-Control", "no-store");
            res.set_content(text, t.type);
        }
}

void add_routes(Dashboard *d) {
    httplib::Server &h = d->http;
    // Needs the port really bound, which is why the routes are added after the bind.
    local_web_refuse_other_hosts(h, d->port);
    local_web_serve_page(h, kPageFiles, d->web_dir, kTokenMark, d->token, "The dashboard's page");
    h.Get("/api/state", [d](const httplib::Request &, httplib::Response &res) {
        local_web_reply_json(res, 200, d->server->status());
    });
    h.Get("/api/events",
          [d](const httplib::Request &, httplib::Response &res) { handle_events(d, res); });
    h.Get(
        R"(/api/runs/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})\.(json|xml|csv))",
        [d](const httplib::Request &req, httplib::Response &res) { handle_download(d, req, res); });
    for (const char *what : {"answer", "add", "remove", "retest"}) {
        // Each handler keeps its own copy of the name, as it runs long after this loop.
        std::string w = what;
        h.Post("/api/" + w, [d, w](const httplib::Request &req, httplib::Response &res) {
            handle_change(d, w, req, res);
        });
    }
}

}  // namespace

Dashboard *dashboard_start(StationServer *server, int port, std::string *error) {
    if (port < 0 || port > 65535) {
        if (error)
            *error = "port " + std::to_string(port) + " is not a TCP port (0 takes a free one)";
        return nullptr;
    }
    auto d = std::make_unique<Dashboard>();
    d->server = server;
    d->web_dir = find_web_dir();
    d->token = local_web_token();
    d->http.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    // Bound here and not on the listener thread, so that a port in use is reported to the caller.
    // For port 0 the result is the port the system chose.
    d->port = local_web_bind(d->http, port, kMaxBody);
    if (d->port <= 0) {
        if (error)
            *error =
                "the dashboard cannot listen on 127.0.0.1:" + std::to_string(port) + " (in use?)";
        return nullptr;
    }
    add_routes(d.get());
    Dashboard *raw = d.get();
    d->listener = std::thread([raw] {
        raw->http.listen_after_bind();
        // Ends the wait below when listening fails at once and is_running never turns true.
        raw->listener_done = true;
    });
    // A stop before the listener runs would be missed and leave it listening for ever.
    while (!d->http.is_running() && !d->listener_done)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The caller now owns the object and gives it back through dashboard_stop; the early returns
    // above free it themselves.
    return d.release();
}

int dashboard_port(const Dashboard *d) {
    return d ? d->port : -1;
}

// Null, as a failed start gives, is ignored. The join comes before the delete because
// listen_after_bind returns only once its worker threads have ended, so no handler still uses the
// object.
void dashboard_stop(Dashboard *d) {
    if (!d) return;
    d->http.stop();
    if (d->listener.joinable()) d->listener.join();
    delete d;
}

#else  // built without cpp-httplib

struct Dashboard {};

// Keeps the interface whole, so callers need no condition of their own: null here leads to port -1
// and a stop that does nothing.
Dashboard *dashboard_start(StationServer *, int, std::string *error) {
    if (error)
        *error = "this build has no dashboard (cpp-httplib was not found when it was configured)";
    return nullptr;
}

int dashboard_port(const Dashboard *) {
    return -1;
}

void dashboard_stop(Dashboard *) {}

#endif
