// Starting and stopping the web view (see web_view.h): the server bound to the loopback
// address alone, its worker threads, the watcher, and a stop that ends open event streams.
#include "sim/sim.h"

#if SIM_WEB_VIEW

#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "localweb/local_web_http.h"
#include "sim/core/sim_files.h"
#include "sim/core/sim_root.h"
#include "sim/core/web_task_queue.h"
#include "sim/core/web_view.h"

#ifndef SIM_SOURCE_DIR
#define SIM_SOURCE_DIR ""
#endif

namespace {

constexpr size_t kMaxBody = 64 * 1024;

// The page's files: beside the installed binary first, else in the source tree.
std::string find_web_dir() {
    std::string dir = sim_program_dir();
    if (!dir.empty() && access((dir + "/web/index.html").c_str(), R_OK) == 0) return dir + "/web";
    return std::string(SIM_SOURCE_DIR) + "/web";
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
    w->token = local_web_token();
    w->http.new_task_queue = [] { return new WebTaskQueue(kKeptWorkers, kMaxWorkers); };
    w->port = local_web_bind(w->http, port, kMaxBody);
    if (w->port <= 0) {
        sim_fail(error, "cannot listen on 127.0.0.1:%d (in use?)", port);
        return nullptr;
    }
    web_add_routes(w.get());
    SimWeb *raw = w.get();
    w->watcher = std::thread(web_watch_loop, raw);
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
