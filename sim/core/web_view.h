// The web view of a simulated handset, as its units share it: an HTTP server on 127.0.0.1
// (cpp-httplib) that serves the page under sim/web/ and a small JSON interface to the root:
// the shown frame as PNG, keys, touches and settings through the simulator's own operations,
// the stored verdicts, and a stream of server-sent events that tells the page when the
// screen, the log, the modem's commands or the verdicts change.
//
//   web_server.cpp  starting and stopping the server and its threads
//   web_task_queue  the workers, which grow with the open connections
//   web_routes.cpp  what each request gets: the page, the JSON interface, the Host check
//   web_events.cpp  the watcher of the root and the event streams it wakes
//
// One watcher thread looks at the root a couple of dozen times a second while a page is
// connected (the digest of the shown frame, the sizes of the log files, the database file) and
// wakes the event streams; each stream reads what it sends itself, from its own offsets.
#pragma once

#if SIM_WEB_VIEW

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <httplib.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "sim/core/screen_frame.h"

// How much of a growing file a page gets at first, and at most at a time after that.
constexpr size_t kFirstTailBytes = 64 * 1024;
constexpr size_t kTailBytes = 256 * 1024;

// Each open event stream holds a worker; the workers grow to this many streams and as many
// again for everything else, so a page's keys and screenshots never wait for another page.
// A stream beyond these is refused with a reason.
constexpr int kMaxStreams = 64;
constexpr int kMaxWorkers = 2 * kMaxStreams;
constexpr int kKeptWorkers = 4;

// The page's token for its changes: put into the page where it holds the mark, and sent back
// by the page in the header.
constexpr char kWebTokenMark[] = "{{HANDSET_TOKEN}}";
constexpr char kWebTokenHeader[] = "X-Handset-Token";

struct SimWeb {
    std::string root;
    std::string web_dir;
    int port = 0;
    httplib::Server http;
    std::thread listener, watcher;
    std::atomic<bool> listener_done{false};
    std::string token;  // issued at start, never changed

    // The watcher's findings; under `lock`, `wake` tells the streams.
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    int clients = 0;  // open event streams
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

// A JSON text for a reply or an event. Log lines may hold any bytes; they never make the reply
// fail.
std::string web_json_text(const nlohmann::json &j);
// The geometry of a frame, as the page draws it.
nlohmann::json web_frame_json(const ScreenFrame &f);

// The watcher thread: runs until the web view stops (web_events.cpp).
void web_watch_loop(SimWeb *w);
// Answers GET /api/events with an event stream that lasts until the page goes or the web view
// stops (web_events.cpp).
void web_handle_events(SimWeb *w, httplib::Response &res);
// Adds the Host check, the page's files and the JSON interface to the server (web_routes.cpp).
void web_add_routes(SimWeb *w);

#endif  // SIM_WEB_VIEW
