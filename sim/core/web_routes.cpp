// The web view of a simulated handset: an HTTP server on 127.0.0.1 (cpp-httplib) that serves
// the page under sim/web/ and a small JSON interface to the root: the shown frame as PNG, keys,
// touches and settings through the simulator's own operations, the stored verdicts, and a
// stream of server-sent events that tells the page when the screen, the log, the modem's
// commands or the verdicts change.
//
// One watcher thread looks at the root a couple of dozen times a second while a page is
// connected (the digest of the shown frame, the sizes of the log files, the database file) and
// wakes the event streams; each stream reads what it sends itself, from its own offsets.
//
// Only the loopback address is bound. Requests must name this server as their Host (a page of
// some other site that resolves its own name to 127.0.0.1 is refused) and changes must come as
// JSON, which a page of another origin cannot send here without a preflight this server never
// grants.
#include "sim/sim.h"

#if SIM_WEB_VIEW

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <httplib.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "sim/core/screen_frame.h"
#include "sim/core/sim_files.h"
#include "sim/core/sim_root.h"
#include "sim/core/web_data.h"

#ifndef SIM_SOURCE_DIR
#define SIM_SOURCE_DIR ""
#endif

namespace {

constexpr int kWatchMs = 40;       // how often the root is looked at while a page is open
constexpr int kIdleWatchMs = 250;  // and while none is
constexpr int kVerdictRecheckMs = 2000;
constexpr int kStreamWaitMs = 250;  // an event stream notices a stop within this time
constexpr int kPingMs = 2000;       // and a closed page within this time
constexpr size_t kFirstTailBytes = 64 * 1024;
constexpr size_t kTailBytes = 256 * 1024;
constexpr size_t kMaxBody = 64 * 1024;
constexpr int kMaxTouchSteps = 512;

std::string to_text(const nlohmann::json &j) {
    // Log lines may hold any bytes; they never make the reply fail.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The page's files: beside the installed binary first, else in the source tree.
std::string find_web_dir() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        std::string dir(self);
        dir.resize(dir.rfind('/'));
        if (access((dir + "/web/index.html").c_str(), R_OK) == 0) return dir + "/web";
    }
    return std::string(SIM_SOURCE_DIR) + "/web";
}

const struct {
    const char *path;
    const char *file;
    const char *type;
} kPageFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/app.js", "app.js", "text/javascript; charset=utf-8"},
    {"/style.css", "style.css", "text/css; charset=utf-8"},
};

// A stat signature of a file, to notice that someone wrote it.
struct FileMark {
    long long ino = -1, size = -1, mtime_ns = -1;
    bool operator!=(const FileMark &o) const {
        return ino != o.ino || size != o.size || mtime_ns != o.mtime_ns;
    }
};

FileMark mark_of(const std::string &file) {
    struct stat st;
    FileMark m;
    if (stat(file.c_str(), &st) != 0) return m;
    m.ino = (long long)st.st_ino;
    m.size = (long long)st.st_size;
    m.mtime_ns = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    return m;
}

// What one open event stream has already sent.
struct StreamClient {
    long frame_seq = -1, verdict_seq = -1, log_seq = -1, modem_seq = -1;
    long log_offset = 0, modem_offset = 0;
    bool first_log = true, first_modem = true;
    std::chrono::steady_clock::time_point last_write = std::chrono::steady_clock::now();
};

}  // namespace

struct SimWeb {
    std::string root;
    std::string web_dir;
    int port = 0;
    httplib::Server http;
    std::thread listener, watcher;
    std::atomic<bool> listener_done{false};

    // The watcher's findings; under `lock`, `wake` tells the streams.
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    int clients = 0;
    long frame_seq = 0, verdict_seq = 0, log_seq = 0, modem_seq = 0;
    nlohmann::json frame_info, verdicts;
    std::map<std::string, std::string> values_set;  // settings changed from the page

    // Keys, touches and settings go to the root one at a time.
    std::mutex action_lock;

    // The last PNG made, for the digest of the frame it shows.
    std::mutex png_lock;
    uint64_t png_digest = 0;
    std::string png;
};

namespace {

nlohmann::json frame_json(const ScreenFrame &f) {
    return {{"width", f.width},
            {"height", f.height},
            {"bpp", f.bpp},
            {"line_length", f.line},
            {"yoffset", f.yoffset}};
}

void watch_loop(SimWeb *w) {
    uint64_t digest = 0;
    std::string frame_error = "-";
    FileMark log_mark, modem_mark, db_mark, journal_mark, wal_mark;
    auto verdicts_read = std::chrono::steady_clock::time_point();
    std::string verdicts_text;
    const std::string db = w->root + "/productinfo/engtest.db";

    std::unique_lock<std::mutex> guard(w->lock);
    while (!w->stopping) {
        w->wake.wait_for(guard, std::chrono::milliseconds(w->clients ? kWatchMs : kIdleWatchMs));
        if (w->stopping || w->clients == 0) continue;
        guard.unlock();

        bool frame_changed = false, verdicts_changed = false;
        ScreenFrame f;
        std::string error;
        nlohmann::json info, verdicts;
        if (screen_read_frame(w->root, &f, &error) == 0) {
            uint64_t d = screen_frame_digest(f);
            if (d != digest || !frame_error.empty()) {
                digest = d;
                frame_error.clear();
                frame_changed = true;
                info = frame_json(f);
            }
        } else if (error != frame_error) {
            frame_error = error;
            digest = 0;
            frame_changed = true;
            info = {{"error", error}};
        }

        FileMark lm = mark_of(web_log_file(w->root)), mm = mark_of(web_modem_file(w->root));
        bool log_changed = lm != log_mark, modem_changed = mm != modem_mark;
        log_mark = lm;
        modem_mark = mm;

        FileMark dm = mark_of(db), jm = mark_of(db + "-journal"), wm = mark_of(db + "-wal");
        auto now = std::chrono::steady_clock::now();
        if (dm != db_mark || jm != journal_mark || wm != wal_mark ||
            now - verdicts_read > std::chrono::milliseconds(kVerdictRecheckMs)) {
            db_mark = dm;
            journal_mark = jm;
            wal_mark = wm;
            verdicts_read = now;
            verdicts = web_read_verdicts(w->root);
            std::string text = to_text(verdicts);
            if (text != verdicts_text) {
                verdicts_text = text;
                verdicts_changed = true;
            }
        }

        guard.lock();
        if (frame_changed) {
            w->frame_seq++;
            info["seq"] = w->frame_seq;
            w->frame_info = info;
        }
        // A finding and its number change together, so no stream sends one twice.
        if (verdicts_changed) {
            w->verdicts = std::move(verdicts);
            w->verdict_seq++;
        }
        if (log_changed) w->log_seq++;
        if (modem_changed) w->modem_seq++;
        if (frame_changed || verdicts_changed || log_changed || modem_changed) w->wake.notify_all();
    }
}

std::string sse_event(const char *name, const nlohmann::json &data) {
    return std::string("event: ") + name + "\ndata: " + to_text(data) + "\n\n";
}

// One step of an event stream: waits for a change (or a short while), then writes what the
// page has not seen yet. False when the page has gone.
bool stream_step(SimWeb *w, StreamClient *c, httplib::DataSink &sink) {
    std::string out;
    bool log_changed, modem_changed;
    {
        std::unique_lock<std::mutex> guard(w->lock);
        w->wake.wait_for(guard, std::chrono::milliseconds(kStreamWaitMs), [&] {
            return w->stopping || w->frame_seq != c->frame_seq ||
                   w->verdict_seq != c->verdict_seq || w->log_seq != c->log_seq ||
                   w->modem_seq != c->modem_seq;
        });
        if (w->stopping) {
            guard.unlock();
            sink.done();
            return true;
        }
        if (w->frame_seq != c->frame_seq && !w->frame_info.is_null()) {
            out += sse_event("frame", w->frame_info);
            c->frame_seq = w->frame_seq;
        }
        if (w->verdict_seq != c->verdict_seq && !w->verdicts.is_null()) {
            out += sse_event("verdicts", w->verdicts);
            c->verdict_seq = w->verdict_seq;
        }
        log_changed = w->log_seq != c->log_seq;
        modem_changed = w->modem_seq != c->modem_seq;
        c->log_seq = w->log_seq;
        c->modem_seq = w->modem_seq;
    }
    const struct {
        bool changed;
        const char *event;
        std::string file;
        long *offset;
        bool *first;
    } tails[] = {
        {log_changed, "log", web_log_file(w->root), &c->log_offset, &c->first_log},
        {modem_changed, "modem", web_modem_file(w->root), &c->modem_offset, &c->first_modem},
    };
    for (const auto &t : tails) {
        if (!t.changed) continue;
        bool reset = false;
        std::string text =
            web_read_tail(t.file, t.offset, *t.first ? kFirstTailBytes : kTailBytes, &reset);
        if (text.empty() && !reset && !*t.first) continue;
        out += sse_event(t.event, {{"text", text}, {"reset", reset || *t.first}});
        *t.first = false;
    }
    auto now = std::chrono::steady_clock::now();
    if (out.empty() && now - c->last_write > std::chrono::milliseconds(kPingMs)) out = ": ping\n\n";
    if (out.empty()) return true;
    c->last_write = now;
    return sink.write(out.data(), out.size());
}

void reply_json(httplib::Response &res, int status, const nlohmann::json &body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(to_text(body), "application/json");
}

void reply_error(httplib::Response &res, int status, const std::string &message) {
    reply_json(res, status, {{"error", message}});
}

// The JSON object of a change request, or false after replying with the reason.
bool request_object(const httplib::Request &req, httplib::Response &res, nlohmann::json *out) {
    std::string type = req.get_header_value("Content-Type");
    if (type.compare(0, 16, "application/json") != 0) {
        reply_error(res, 415, "send the request as application/json");
        return false;
    }
    *out = nlohmann::json::parse(req.body, nullptr, false);
    if (!out->is_object()) {
        reply_error(res, 400, "the request is not a JSON object");
        return false;
    }
    return true;
}

void reply_action(httplib::Response &res, int rc, const std::string &error) {
    if (rc == 0)
        reply_json(res, 200, {{"ok", true}});
    else
        reply_error(res, 409, error);
}

bool json_int(const nlohmann::json &obj, const char *key, long lo, long hi, long *out) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer()) return false;
    long v = it->get<long>();
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

void handle_key(SimWeb *w, const httplib::Request &req, httplib::Response &res) {
    nlohmann::json body;
    if (!request_object(req, res, &body)) return;
    std::string key = sim_json_string(body, "key", "");
    if (key.empty()) return reply_error(res, 400, "name the key: {\"key\": \"power\"}");
    std::string error;
    std::lock_guard<std::mutex> guard(w->action_lock);
    reply_action(res, sim_key(w->root, key, &error), error);
}

void handle_touch(SimWeb *w, const httplib::Request &req, httplib::Response &res) {
    nlohmann::json body;
    if (!request_object(req, res, &body)) return;
    auto steps = body.find("steps");
    if (steps == body.end() || !steps->is_array() || steps->empty() ||
        steps->size() > (size_t)kMaxTouchSteps)
        return reply_error(res, 400,
                           "send {\"steps\": [{\"phase\": \"down\", \"x\": X, \"y\": Y}, ...]}");
    // All steps are checked before any is delivered, so a bad request touches nothing.
    std::vector<std::pair<SimTouchPhase, std::pair<int, int>>> todo;
    for (const auto &s : *steps) {
        if (!s.is_object()) return reply_error(res, 400, "a touch step is not an object");
        std::string phase = sim_json_string(s, "phase", "");
        SimTouchPhase p;
        if (phase == "down")
            p = SIM_TOUCH_DOWN;
        else if (phase == "move")
            p = SIM_TOUCH_MOVE;
        else if (phase == "up")
            p = SIM_TOUCH_UP;
        else
            return reply_error(res, 400, "a touch step's phase is down, move or up");
        long x = 0, y = 0;
        if (p != SIM_TOUCH_UP && (!json_int(s, "x", 0, 4095, &x) || !json_int(s, "y", 0, 4095, &y)))
            return reply_error(res, 400, "a touch point needs x and y in screen pixels");
        todo.push_back({p, {(int)x, (int)y}});
    }
    std::string error;
    std::lock_guard<std::mutex> guard(w->action_lock);
    for (const auto &t : todo) {
        if (sim_touch_step(w->root, t.first, t.second.first, t.second.second, &error) != 0)
            return reply_action(res, -1, error);
    }
    reply_action(res, 0, "");
}

void handle_set(SimWeb *w, const httplib::Request &req, httplib::Response &res) {
    nlohmann::json body;
    if (!request_object(req, res, &body)) return;
    std::string name = sim_json_string(body, "name", "");
    auto value = body.find("value");
    if (name.empty() || value == body.end() || !(value->is_string() || value->is_number()))
        return reply_error(res, 400, "send {\"name\": NAME, \"value\": VALUE}");
    std::string text = value->is_string() ? value->get<std::string>() : to_text(*value);
    std::string error;
    int rc;
    {
        std::lock_guard<std::mutex> guard(w->action_lock);
        rc = sim_set(w->root, name, text, &error);
    }
    if (rc == 0) {
        std::lock_guard<std::mutex> guard(w->lock);
        w->values_set[name] = text;
    }
    reply_action(res, rc, error);
}

void handle_settings(SimWeb *w, httplib::Response &res) {
    nlohmann::json list = nlohmann::json::array();
    std::lock_guard<std::mutex> guard(w->lock);
    for (const SimSettingInfo &s : sim_settings()) {
        nlohmann::json item = {{"name", s.name}, {"help", s.help}};
        auto it = w->values_set.find(s.name);
        if (it != w->values_set.end()) item["value"] = it->second;
        list.push_back(item);
    }
    reply_json(res, 200, {{"settings", list}});
}

void handle_screen(SimWeb *w, httplib::Response &res) {
    ScreenFrame f;
    std::string error;
    if (screen_read_frame(w->root, &f, &error) != 0) return reply_error(res, 503, error);
    uint64_t digest = screen_frame_digest(f);
    std::string png;
    {
        std::lock_guard<std::mutex> guard(w->png_lock);
        if (digest == w->png_digest && !w->png.empty()) png = w->png;
    }
    if (png.empty()) {
        if (screen_encode_png(f, &png, &error) != 0) return reply_error(res, 500, error);
        std::lock_guard<std::mutex> guard(w->png_lock);
        w->png_digest = digest;
        w->png = png;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(png, "image/png");
}

void handle_tail(const std::string &file, const httplib::Request &req, httplib::Response &res) {
    long offset = 0;
    if (req.has_param("since")) {
        std::string since = req.get_param_value("since");
        if (!sim_parse_long(since, &offset) || offset < 0)
            return reply_error(res, 400, "since is a byte offset");
    }
    bool cut = !req.has_param("since"), reset = false;
    std::string text = web_read_tail(file, &offset, cut ? kFirstTailBytes : kTailBytes, &reset);
    reply_json(res, 200, {{"text", text}, {"offset", offset}, {"reset", reset}});
}

void handle_info(SimWeb *w, httplib::Response &res) {
    ScreenFrame f;
    std::string error;
    nlohmann::json display = screen_read_frame(w->root, &f, &error) == 0
                                 ? frame_json(f)
                                 : nlohmann::json{{"error", error}};
    reply_json(res, 200,
               {{"root", w->root},
                {"port", w->port},
                {"served", sim_running_server(w->root) != 0},
                {"display", display}});
}

void handle_events(SimWeb *w, httplib::Response &res) {
    auto client = std::make_shared<StreamClient>();
    {
        std::lock_guard<std::mutex> guard(w->lock);
        w->clients++;
    }
    w->wake.notify_all();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [w, client](size_t, httplib::DataSink &sink) { return stream_step(w, client.get(), sink); },
        [w](bool) {
            std::lock_guard<std::mutex> guard(w->lock);
            w->clients--;
        });
}

void add_routes(SimWeb *w) {
    httplib::Server &h = w->http;
    h.set_pre_routing_handler([w](const httplib::Request &req, httplib::Response &res) {
        std::string host = req.get_header_value("Host");
        std::string port = ":" + std::to_string(w->port);
        if (host == "127.0.0.1" + port || host == "localhost" + port)
            return httplib::Server::HandlerResponse::Unhandled;
        reply_error(res, 403, "this server answers only to http://127.0.0.1" + port + "/");
        return httplib::Server::HandlerResponse::Handled;
    });
    for (const auto &p : kPageFiles) {
        std::string file = w->web_dir + "/" + p.file, type = p.type;
        h.Get(p.path, [file, type](const httplib::Request &, httplib::Response &res) {
            std::string text;
            if (sim_read_file(file, &text) != 0) {
                res.status = 500;
                res.set_content("The web view's page is missing: " + file + "\n", "text/plain");
                return;
            }
            res.set_header("Cache-Control", "no-cache");
            res.set_content(text, type.c_str());
        });
    }
    h.Get("/api/info",
          [w](const httplib::Request &, httplib::Response &res) { handle_info(w, res); });
    h.Get("/api/screen.png",
          [w](const httplib::Request &, httplib::Response &res) { handle_screen(w, res); });
    h.Get("/api/verdicts", [w](const httplib::Request &, httplib::Response &res) {
        reply_json(res, 200, web_read_verdicts(w->root));
    });
    h.Get("/api/log", [w](const httplib::Request &req, httplib::Response &res) {
        handle_tail(web_log_file(w->root), req, res);
    });
    h.Get("/api/modem", [w](const httplib::Request &req, httplib::Response &res) {
        handle_tail(web_modem_file(w->root), req, res);
    });
    h.Get("/api/settings",
          [w](const httplib::Request &, httplib::Response &res) { handle_settings(w, res); });
    h.Get("/api/events",
          [w](const httplib::Request &, httplib::Response &res) { handle_events(w, res); });
    h.Post("/api/key",
           [w](const httplib::Request &req, httplib::Response &res) { handle_key(w, req, res); });
    h.Post("/api/touch",
           [w](const httplib::Request &req, httplib::Response &res) { handle_touch(w, req, res); });
    h.Post("/api/set",
           [w](const httplib::Request &req, httplib::Response &res) { handle_set(w, req, res); });
}

}  // namespace

SimWeb *sim_web_start(const std::string &root_arg, int port, std::string *error) {
    auto w = std::make_unique<SimWeb>();
    w->root = sim_absolute_root(root_arg);
    if (sim_check_root(w->root, error) != 0) return nullptr;
    if (port < 0 || port > 65535) {
        sim_fail(error, "port %d is not a TCP port (0 takes a free one)", port);
        return nullptr;
    }
    w->web_dir = find_web_dir();
    // A closed browser tab or an idle keep-alive connection must not hold up a stop for long.
    w->http.set_keep_alive_timeout(1);
    w->http.set_read_timeout(2);
    w->http.set_write_timeout(2);
    w->http.set_payload_max_length(kMaxBody);
    w->http.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // The library's default also shares the port (SO_REUSEPORT), which would let a second
    // handset listen on a port that is taken and split the pages between the two.
    w->http.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (port == 0) {
        w->port = w->http.bind_to_any_port("127.0.0.1");
    } else {
        w->port = w->http.bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (w->port <= 0) {
        sim_fail(error, "cannot listen on 127.0.0.1:%d (in use?)", port);
        return nullptr;
    }
    add_routes(w.get());
    SimWeb *raw = w.get();
    w->watcher = std::thread(watch_loop, raw);
    w->listener = std::thread([raw] {
        raw->http.listen_after_bind();
        raw->listener_done = true;
    });
    // A stop before the listener runs would be missed and leave it listening for ever.
    while (!w->http.is_running() && !w->listener_done)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return w.release();
}

int sim_web_port(const SimWeb *w) {
    return w ? w->port : -1;
}

void sim_web_stop(SimWeb *w) {
    if (!w) return;
    {
        std::lock_guard<std::mutex> guard(w->lock);
        w->stopping = true;
    }
    w->wake.notify_all();
    w->http.stop();
    if (w->listener.joinable()) w->listener.join();
    if (w->watcher.joinable()) w->watcher.join();
    delete w;
}

#else  // built without cpp-httplib

#include "sim/core/sim_files.h"

struct SimWeb {};

SimWeb *sim_web_start(const std::string &, int, std::string *error) {
    sim_fail(error,
             "this build has no web view (cpp-httplib was not found when it was configured)");
    return nullptr;
}

int sim_web_port(const SimWeb *) {
    return -1;
}

void sim_web_stop(SimWeb *) {}

#endif
