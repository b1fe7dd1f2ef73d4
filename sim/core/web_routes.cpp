// What each request to the web view gets (see web_view.h): the Host check, the page's files,
// and the JSON interface to the root.
//
// Requests must name this server as their Host (a page of some other site that resolves its
// own name to 127.0.0.1 is refused). Changes (keys, touches, settings) must come from the
// page itself: a foreign Origin is refused, and each change carries the token the page was
// served with, in a header that a page of another origin cannot send without a preflight this
// server never grants. A script on this machine reads the token from the page, as the page
// does; `handset-sim key|touch|set` change the root directly and need none.
#include "sim/sim.h"

#if SIM_WEB_VIEW

#include <cstring>
#include <utility>
#include <vector>

#include "localweb/local_web_http.h"
#include "sim/core/sim_files.h"
#include "sim/core/sim_root.h"
#include "sim/core/web_data.h"
#include "sim/core/web_view.h"

namespace {

// Bounds one request, and with it the time that its gesture can hold action_lock.
constexpr int kMaxTouchSteps = 512;

const LocalWebFile kPageFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/app.js", "app.js", "text/javascript; charset=utf-8"},
    {"/style.css", "style.css", "text/css; charset=utf-8"},
};

// The JSON object of a change request from the page, or false after replying with the reason.
bool request_object(SimWeb *w, const httplib::Request &req, httplib::Response &res,
                    nlohmann::json *out) {
    // The checks go from who is asking to what was sent: 403 for a foreign page or a wrong token,
    // 415 for the type, 400 for the body. The body is not parsed before the sender has passed. On
    // false the reply is already filled in, so a handler just returns.
    if (!local_web_origin_is_own(req.get_header_value("Origin"), w->port)) {
        local_web_reply_error(res, 403, "changes are taken only from the handset's own page");
        return false;
    }
    if (!local_web_same_secret(req.get_header_value(kWebTokenHeader), w->token)) {
        local_web_reply_error(res, 403,
                              std::string("the request lacks the page's token (") +
                                  kWebTokenHeader + "): reload the page");
        return false;
    }
    std::string type = req.get_header_value("Content-Type");
    // Only the first 16 characters, the length of "application/json", are compared, so
    // "application/json; charset=utf-8" passes too. A page of another origin cannot send this type
    // without a preflight, unlike the types of a plain form.
    if (type.compare(0, 16, "application/json") != 0) {
        local_web_reply_error(res, 415, "send the request as application/json");
        return false;
    }
    *out = nlohmann::json::parse(req.body, nullptr, false);
    // With exceptions turned off, a broken or empty body parses to a discarded value, which is not
    // an object, so this one test covers bad JSON as well as arrays and bare values.
    if (!out->is_object()) {
        local_web_reply_error(res, 400, "the request is not a JSON object");
        return false;
    }
    return true;
}

// 409 stands for a request that was well formed but that the root did not carry out; faults in the
// request itself are answered with 400 before it comes to this.
void reply_action(httplib::Response &res, int rc, const std::string &error) {
    if (rc == 0)
        local_web_reply_json(res, 200, {{"ok", true}});
    else
        local_web_reply_error(res, 409, error);
}

// Both bounds are included. A number written with a fraction, such as 12.0, is not an integer here
// and is refused, as is "12" in quotes. On false *out keeps its old value.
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
    if (!request_object(w, req, res, &body)) return;
    std::string key = sim_json_string(body, "key", "");
    // A missing key, one that is not a string and an empty one all arrive here as "", and get the
    // same answer.
    if (key.empty()) return local_web_reply_error(res, 400, "name the key: {\"key\": \"power\"}");
    std::string error;
    // Keys, touches and settings from all pages share this lock, so one change is finished before
    // the next begins.
    std::lock_guard<std::mutex> guard(w->action_lock);
    // The error is passed by reference and read only inside reply_action, after sim_key has filled
    // it; passed by value, it could be copied while still empty.
    reply_action(res, sim_key(w->root, key, &error), error);
}

void handle_touch(SimWeb *w, const httplib::Request &req, httplib::Response &res) {
    nlohmann::json body;
    if (!request_object(w, req, res, &body)) return;
    auto steps = body.find("steps");
    if (steps == body.end() || !steps->is_array() || steps->empty() ||
        steps->size() > (size_t)kMaxTouchSteps)
        return local_web_reply_error(
            res, 400, "send {\"steps\": [{\"phase\": \"down\", \"x\": X, \"y\": Y}, ...]}");
    // All steps are checked before any is delivered, so a bad request touches nothing.
    std::vector<std::pair<SimTouchPhase, std::pair<int, int>>> todo;
    for (const auto &s : *steps) {
        if (!s.is_object()) return local_web_reply_error(res, 400, "a touch step is not an object");
        std::string phase = sim_json_string(s, "phase", "");
        SimTouchPhase p;
        if (phase == "down")
            p = SIM_TOUCH_DOWN;
        else if (phase == "move")
            p = SIM_TOUCH_MOVE;
        else if (phase == "up")
            p = SIM_TOUCH_UP;
        else
            return local_web_reply_error(res, 400, "a touch step's phase is down, move or up");
        // An "up" step needs no point: {"phase": "up"} is queued with 0, 0, and any x and y sent
        // with it are ignored.
        long x = 0, y = 0;
        // The range is a coarse bound that makes the casts to int below harmless. Whether the
        // point lies on this root's panel is asked next: x = 4096 is refused here, while x = 4000
        // goes on to sim_touch_check_point.
        if (p != SIM_TOUCH_UP && (!json_int(s, "x", 0, 4095, &x) || !json_int(s, "y", 0, 4095, &y)))
            return local_web_reply_error(res, 400, "a touch point needs x and y in screen pixels");
        std::string off_panel;
        if (p != SIM_TOUCH_UP && sim_touch_check_point(w->root, (int)x, (int)y, &off_panel) != 0)
            return local_web_reply_error(res, 400, off_panel);
        todo.push_back({p, {(int)x, (int)y}});
    }
    std::string error;
    // Held for the whole gesture, so that a key or touch from another page cannot fall between a
    // down and its up.
    std::lock_guard<std::mutex> guard(w->action_lock);
    for (const auto &t : todo) {
        // A step that fails ends the gesture. The steps before it have been delivered and are not
        // taken back.
        if (sim_touch_step(w->root, t.first, t.second.first, t.second.second, &error) != 0)
            return reply_action(res, -1, error);
    }
    reply_action(res, 0, "");
}

void handle_set(SimWeb *w, const httplib::Request &req, httplib::Response &res) {
    nlohmann::json body;
    if (!request_object(w, req, res, &body)) return;
    std::string name = sim_json_string(body, "name", "");
    auto value = body.find("value");
    // The test for a missing value must come before its type is asked, as the end iterator may not
    // be followed. Booleans, null, arrays and objects are refused.
    if (name.empty() || value == body.end() || !(value->is_string() || value->is_number()))
        return local_web_reply_error(res, 400, "send {\"name\": NAME, \"value\": VALUE}");
    // Both forms give the same text: the string "4200" is taken as it stands, and the number 4200
    // is written out as 4200. Passing a string through web_json_text would add quotes to it.
    std::string text = value->is_string() ? value->get<std::string>() : web_json_text(*value);
    std::string error;
    int rc;
    {
        // This lock is released before w->lock is taken. The two are never held together here, so
        // a slow change does not stall the event streams.
        std::lock_guard<std::mutex> guard(w->action_lock);
        rc = sim_set(w->root, name, text, &error);
    }
    if (rc == 0) {
        std::lock_guard<std::mutex> guard(w->lock);
        // Only a value that was accepted is remembered, as the text that was applied, for
        // handle_settings to show.
        w->values_set[name] = text;
    }
    reply_action(res, rc, error);
}

void handle_settings(SimWeb *w, httplib::Response &res) {
    nlohmann::json list = nlohmann::json::array();
    std::lock_guard<std::mutex> guard(w->lock);
    for (const SimSettingInfo &s : sim_settings()) {
        nlohmann::json item = {{"name", s.name}, {"help", s.help}};
        // The value is what was last set through this server. A setting not yet changed this way
        // has no "value" in the answer, and a change made by the command line does not show here.
        auto it = w->values_set.find(s.name);
        if (it != w->values_set.end()) item["value"] = it->second;
        list.push_back(item);
    }
    local_web_reply_json(res, 200, {{"settings", list}});
}

// Pages that ask for the same frame share one encoded picture, found by the frame's digest. The
// frame itself is read again for each request, so an old picture is served only while the screen
// still matches it.
void handle_screen(SimWeb *w, httplib::Response &res) {
    ScreenFrame f;
    std::string error;
    if (screen_read_frame(w->root, &f, &error) != 0) return local_web_reply_error(res, 503, error);
    uint64_t digest = screen_frame_digest(f);
    std::string png;
    {
        std::lock_guard<std::mutex> guard(w->png_lock);
        // The test for an empty picture matters before the first encoding, when png_digest does
        // not yet belong to any picture.
        if (digest == w->png_digest && !w->png.empty()) png = w->png;
    }
    if (png.empty()) {
        // Encoding runs without the lock, so requests that find their picture ready need not wait.
        // Two requests may encode the same new frame at once; the later one then just stores an
        // equal picture. When encoding fails, the stored one stays.
        if (screen_encode_png(f, &png, &error) != 0) return local_web_reply_error(res, 500, error);
        std::lock_guard<std::mutex> guard(w->png_lock);
        w->png_digest = digest;
        w->png = png;
    }
    // The address stays the same while the picture changes, so a browser must not keep a copy.
    res.set_header("Cache-Control", "no-store");
    res.set_content(png, "image/png");
}

// The growing file's text since `since` (a byte offset) in the file `file` (the inode of the
// last answer, which follows the file across a rotation); the newest part without them.
void handle_tail(const std::string &file, const httplib::Request &req, httplib::Response &res) {
    TailCursor cursor;
    long inode = -1;
    // An offset that does not parse may leave its mark in the cursor, which does no harm: the
    // cursor belongs to this request and the handler returns.
    if (req.has_param("since") &&
        (!sim_parse_long(req.get_param_value("since"), &cursor.offset) || cursor.offset < 0))
        return local_web_reply_error(res, 400, "since is a byte offset");
    // A negative number is refused because -1 is the cursor's own sign for having no file yet.
    if (req.has_param("file") &&
        (!sim_parse_long(req.get_param_value("file"), &inode) || inode < 0))
        return local_web_reply_error(res, 400, "file is the number an earlier answer gave");
    // Without "file" the inode stays -1, and the offset is applied to whatever file is there now,
    // so a rotation shows only if the new file is shorter.
    cursor.inode = inode;
    bool cut = !req.has_param("since"), reset = false;
    // With since=500 and a file of 800 bytes whose last line break is its 790th byte, the text is
    // bytes 500 to 789 and the new offset is 790; the unfinished line comes with a later request.
    std::string text = web_read_tail(file, &cursor, cut ? kFirstTailBytes : kTailBytes, &reset);
    // The server keeps nothing between requests: the caller sends "offset" back as since and
    // "file" as file. When "reset" is true, the text does not continue what the caller already
    // has.
    local_web_reply_json(
        res, 200,
        {{"text", text}, {"offset", cursor.offset}, {"file", cursor.inode}, {"reset", reset}});
}

void handle_info(SimWeb *w, httplib::Response &res) {
    int streams;
    {
        // Only the count is copied under the lock, so reading the frame does not hold up the
        // streams.
        std::lock_guard<std::mutex> guard(w->lock);
        streams = w->clients;
    }
    ScreenFrame f;
    std::string error;
    // A display that cannot be read does not fail the request. Its error takes the place of the
    // sizes, and the rest is still answered with 200.
    nlohmann::json display = screen_read_frame(w->root, &f, &error) == 0
                                 ? web_frame_json(f)
                                 : nlohmann::json{{"error", error}};
    local_web_reply_json(res, 200,
                         {{"root", w->root},
                          {"port", w->port},
                          {"served", sim_running_server(w->root) != 0},
                          {"streams", streams},
                          {"max_streams", kMaxStreams},
                          {"display", display}});
}

}  // namespace

std::string web_json_text(const nlohmann::json &j) {
    return local_web_json_text(j);
}

// The event stream and /api/info both describe a frame with this object, so a field added here
// reaches both. The watcher adds "seq" to its own copy.
nlohmann::json web_frame_json(const ScreenFrame &f) {
    return {{"width", f.width},
            {"height", f.height},
            {"bpp", f.bpp},
            {"line_length", f.line},
            {"yoffset", f.yoffset}};
}

// The port, the page folder and the token must be set in w before this call. The handlers keep the
// plain pointer, so w must outlive the server's last request.
void web_add_routes(SimWeb *w) {
    httplib::Server &h = w->http;
    local_web_refuse_other_hosts(h, w->port);
    local_web_serve_page(h, kPageFiles, w->web_dir, kWebTokenMark, w->token, "The web view's page");
    h.Get("/api/info",
          [w](const httplib::Request &, httplib::Response &res) { handle_info(w, res); });
    h.Get("/api/screen.png",
          [w](const httplib::Request &, httplib::Response &res) { handle_screen(w, res); });
    // Reads the database afresh for each request, and so does not depend on the watcher, which
    // rests while no page is open.
    h.Get("/api/verdicts", [w](const httplib::Request &, httplib::Response &res) {
        local_web_reply_json(res, 200, web_read_verdicts(w->root));
    });
    h.Get("/api/log", [w](const httplib::Request &req, httplib::Response &res) {
        handle_tail(web_log_file(w->root), req, res);
    });
    h.Get("/api/modem", [w](const httplib::Request &req, httplib::Response &res) {
        handle_tail(web_modem_file(w->root), req, res);
    });
    h.Get("/api/settings",
          [w](const httplib::Request &, httplib::Response &res) { handle_settings(w, res); });
    // An open stream keeps one of httplib's worker threads busy until it ends, so the limit on
    // streams also leaves threads for the other requests only if the pool is larger than that
    // limit.
    h.Get("/api/events",
          [w](const httplib::Request &, httplib::Response &res) { web_handle_events(w, res); });
    // The handlers of the three POST routes pass request_object before they act. A new route that
    // changes the root has to do the same, since the origin and the token are checked nowhere else
    // here.
    h.Post("/api/key",
           [w](const httplib::Request &req, httplib::Response &res) { handle_key(w, req, res); });
    h.Post("/api/touch",
           [w](const httplib::Request &req, httplib::Response &res) { handle_touch(w, req, res); });
    h.Post("/api/set",
           [w](const httplib::Request &req, httplib::Response &res) { handle_set(w, req, res); });
}

#endif  // SIM_WEB_VIEW
