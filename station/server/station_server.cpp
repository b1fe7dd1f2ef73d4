// The station server: see station_server.h.
#include "station/server/station_server.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/paths.h"
#include "station/command_line.h"
#include "station/measurement.h"
#include "station/prompt_terminal.h"
#include "station/results.h"
#include "station/server/control_socket.h"
#include "station/server/dashboard.h"
#include "station/server/server_protocol.h"
#include "station/utc_time.h"

using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

// Runs the station around its handsets, whose threads call back into it as their HandsetHost.
// start() takes the socket and the dashboard's port, opens the records and adds the handsets;
// run() then polls for clients, terminal answers and wakes, while reap() clears away removed
// handsets. The callbacks near the end pass runs, steps and prompts on to the recorder, tally,
// archive and board. handsets_lock_ guards the served and the retired handsets, other locks the
// claims, the publishing and the terminal. finish() takes everything down in order.
const int kRequestMs = 5000;  // for a client to send its request

int fail(std::string *error, const std::string &text) {
    if (error) *error = text;
    return -1;
}

// Ends the connection: fd must not be used after this. A failed write is ignored, since the client
// has then gone or does not read, and nobody is left to tell.
void reply(int fd, const json &line) {
    protocol_write(fd, line);
    close(fd);
}

void reply_result(int fd, int rc, const std::string &message) {
    reply(fd, rc == 0 ? json{{"ok", true}, {"message", message}}
                      : json{{"ok", false}, {"error", message}});
}

// json's value() throws when the key holds another type, and a request comes from outside. Here
// {"op": 5} simply reads as "".
std::string text_of(const json &j, const char *key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// A number sent as "3" or 3.5 gives the fallback, as a missing one does.
int int_of(const json &j, const char *key, int fallback) {
    auto it = j.find(key);
    return it != j.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

}  // namespace

bool server_check_web_view(const std::string &url, std::string *shown) {
    for (const char *host : {"http://127.0.0.1:", "http://localhost:"}) {
        size_t n = strlen(host);
        if (url.compare(0, n, host) != 0) continue;
        std::string port = url.substr(n);
        if (!port.empty() && port.back() == '/') port.pop_back();
        // At most five digits reach atol(), so it cannot overflow; 99999 still gets through here
        // and is refused by the range check.
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos)
            return false;
        long p = atol(port.c_str());
        if (p < 1 || p > 65535) return false;
        *shown = std::string(host) + std::to_string(p) + "/";
        return true;
    }
    return false;
}

StationServer::StationServer() : prompts_([this] { prompts_changed(); }) {}

StationServer::~StationServer() {
    finish();
    // Only now: a signal's wake() may come until the station's handlers are gone.
    for (int &fd : wake_pipe_) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

// Archive and journal exist only with a plan, since only a plan makes runs; outbox and sender only
// with a store. recorder_ is pointed at each part once it is open. A failure can leave some parts
// open, which start() clears up with finish().
int StationServer::open_records(const ServeOptions &opt, std::string *error) {
    if (!plan_.steps.empty() &&
        archive_.open(opt.results_dir.empty() ? command_state_dir() + "/runs" : opt.results_dir,
                      error) != 0)
        return -1;
    if (!plan_.steps.empty()) {
        // The process number keeps apart two servers that start within the same second.
        std::string file = archive_.dir() + "/session-" + utc_file_stamp() + "-" +
                           std::to_string(getpid()) + ".journal";
        if (journal_open(&journal_, file, plan_, station_, error) != 0) return -1;
        journaled_ = true;
        recorder_.journal = &journal_;
    }
    if (opt.store.empty()) return 0;
    if (store_url_parse(opt.store, &store_url_, error) != 0) return -1;
    // A store file that cannot be made is a mistake of the command line, not a store that is
    // away for a while.
    if (store_url_.kind == STORE_SQLITE && results_check_writable(store_url_.target, error) != 0)
        return -1;
    if (outbox_open(opt.outbox.empty() ? outbox_default_file(store_url_) : opt.outbox, &outbox_,
                    error) != 0)
        return -1;
    // The sender reports through a plain function with this server as its context, so it must be
    // gone before the server is; finish() resets it.
    sender_.reset(new StoreSender(
        outbox_, store_url_,
        [](void *ctx, const std::string &line) { static_cast<StationServer *>(ctx)->say(line); },
        this));
    recorder_.outbox = outbox_;
    recorder_.sender = sender_.get();
    return 0;
}

int StationServer::start(const ServeOptions &opt, std::string *error) {
    station_ = opt.station;
    if (station_.empty()) {
        char host[256] = "";
        // gethostname() need not end a name that it cuts short; the last byte is left out of the
        // size and stays zero.
        gethostname(host, sizeof host - 1);
        station_ = *host ? host : "station";
    }
    connect_ms_ = opt.connect_ms;
    store_wait_ms_ = opt.store_wait_ms;
    quiet_ = opt.quiet;
    if (getenv("HANDSET_ROOT"))
        return fail(error, "HANDSET_ROOT is set: a station server is given its handsets' roots");
    if (!opt.plan_file.empty() && plan_load(opt.plan_file, &plan_, error) != 0) return -1;
    // All the roots are checked before anything is opened, so a mistyped one is refused without a
    // socket or a journal having been made. The results are dropped here, as add() works them out
    // again.
    for (const auto &r : opt.roots) {
        std::string root, shown;
        if (check_handset(r.root, r.web_view, &root, &shown, error) != 0) return -1;
    }
    tally_.reset(new LineTally(plan()));
    // What can be refused (the socket, the dashboard's port) is taken before any record is
    // begun: a station that does not start leaves nothing behind.
    socket_path_ = opt.socket_path.empty() ? control_socket_default() : opt.socket_path;
    // Both ends are non-blocking: wake() must not hang on a full pipe, and the loop in run() that
    // empties it must stop once nothing is left.
    if (pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0 ||
        control_socket_listen(socket_path_, &listen_fd_, error) != 0 ||
        control_private_folder(control_handsets_folder(socket_path_), error) != 0) {
        // pipe2() leaves the array as it was when it fails, so a negative first end means that the
        // pipe was the step that failed. The other two steps are given error to fill in
        // themselves.
        if (wake_pipe_[0] < 0) fail(error, std::string("pipe: ") + strerror(errno));
        finish();
        return -1;
    }
    // A negative port means no dashboard. The pointer is set within the condition, so finish()
    // finds it if a later step fails.
    if (opt.web_port >= 0 && !(dashboard_ = dashboard_start(this, opt.web_port, error))) {
        finish();
        return -1;
    }
    if (open_records(opt, error) != 0) {
        finish();
        return -1;
    }
    // The board gets its info, figures and empty prompt list before the handsets are added,
    // because their threads start to publish as soon as they run.
    json steps = json::array();
    for (const auto &s : plan_.steps) steps.push_back(s.name);
    board_.set_info({{"station", station_},
                     {"plan", plan() ? json{{"name", plan_.name},
                                            {"file", plan_.file},
                                            {"sha256", plan_.sha256},
                                            {"steps", steps}}
                                     : json()},
                     {"results", archive_.dir()}});
    board_.set_stats(tally_->stats());
    board_.set_prompts(json::array());
    // One handset that cannot be added fails the whole start, and finish() stops those added
    // before it. The same root given as "/h1" and "/h1/" passes the checks above and is refused
    // here as served already.
    for (const auto &r : opt.roots) {
        std::string message;
        if (add(r.root, r.web_view, &message) != 0) {
            fail(error, message);
            finish();
            return -1;
        }
    }
    return 0;
}

int StationServer::dashboard_port() const {
    // The :: picks the free function; without it the name would mean this method, which takes no
    // argument.
    return dashboard_ ? ::dashboard_port(dashboard_) : -1;
}

// May run in a signal handler, so it does no more than write(), which is allowed there. It must
// stay free of locks, allocation and printing.
void StationServer::wake() {
    char c = 1;
    if (wake_pipe_[1] >= 0 && write(wake_pipe_[1], &c, 1) < 0) {
        // Full: a wake is pending anyway.
    }
}

int StationServer::check_handset(const std::string &given, const std::string &web_view,
                                 std::string *root, std::string *shown, std::string *message) {
    *root = command_absolute(given);
    while (root->size() > 1 && root->back() == '/') root->pop_back();
    // Trailing slashes are off by now, "/h1/" having become "/h1", because find() compares roots
    // as plain text. *shown is written only for a web view that was given and accepted, so without
    // one the caller's string stays as it was.
    if (handset_check_root(root->c_str(), message) != 0) return -1;
    if (!web_view.empty() && !server_check_web_view(web_view, shown))
        return fail(message, "the web view " + web_view +
                                 " is not a page of this machine (http://127.0.0.1:PORT/)");
    return 0;
}

// The caller must hold handsets_lock_ for as long as it uses the pointer: once it is released, the
// handset may be removed and destroyed.
ServedHandset *StationServer::find(const std::string &root) {
    for (auto &h : handsets_)
        if (h->root() == root) return h.get();
    return nullptr;
}

int StationServer::add(const std::string &given, const std::string &web_view,
                       std::string *message) {
    std::string root, shown;
    if (check_handset(given, web_view, &root, &shown, message) != 0) return -1;
    // Held until the handset is in the list, start() included, so two requests for the same root
    // cannot both find it free.
    std::lock_guard<std::mutex> hold(handsets_lock_);
    if (closing_) return fail(message, "the station server is stopping");
    if (find(root)) return fail(message, root + " is served already");
    // A removed handset may still be in its last exchange. Until reap() has taken it out of the
    // list, a second one on the same root would compete with it for the agent.
    for (const auto &r : retired_)
        if (r.handset->root() == root)
            return fail(message, root + " is still being removed: try again in a moment");
    auto h = std::make_unique<ServedHandset>(this, root, shown, ++order_,
                                             control_handset_socket(socket_path_, root));
    std::string why;
    // When start() fails, the handset is destroyed on return and never enters the list.
    if (h->start(&why) != 0) return fail(message, root + ": " + why);
    handsets_.push_back(std::move(h));
    *message = "serving " + root;
    say(*message);
    return 0;
}

// On 0 the client's connection belongs to the retired entry, and reap() answers it once the
// handset has gone. On -1 it is still the caller's to answer. A negative client means that nobody
// waits.
int StationServer::remove(const std::string &given, int client, std::string *message) {
    std::string root = command_absolute(given);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::lock_guard<std::mutex> hold(handsets_lock_);
    for (auto it = handsets_.begin(); it != handsets_.end(); ++it) {
        if ((*it)->root() != root) continue;
        (*it)->stop();
        retired_.push_back({std::move(*it), client});
        // The erase makes the iterator invalid, so the loop has to be left right after it.
        handsets_.erase(it);
        // run() may be in its one-second poll; woken, it sees the retired handset and polls at the
        // shorter interval until that has ended.
        wake();
        *message = "removing " + root + " (after its running exchange)";
        return 0;
    }
    return fail(message, root + " is not served here");
}

int StationServer::retest(const std::string &given, std::string *message) {
    std::string root = command_absolute(given);
    std::lock_guard<std::mutex> hold(handsets_lock_);
    ServedHandset *h = find(root);
    if (!h) return fail(message, root + " is not served here");
    if (!h->retest(message)) return -1;
    *message = "testing " + root + " again";
    return 0;
}

int StationServer::answer(int prompt, bool yes, const std::string &by, std::string *message) {
    if (prompts_.answer(prompt, yes, by, message) != 0) return -1;
    *message = "prompt " + std::to_string(prompt) + " answered " + (yes ? "yes" : "no");
    return 0;
}

json StationServer::status() {
    // snapshot() also hands out a sequence number, which has no use in a one-time status.
    uint64_t seq;
    json snap = board_.snapshot(&seq);
    snap["socket"] = socket_path_;
    // Null rather than a missing key when there is no dashboard: print_status() reads the key
    // without testing for it.
    snap["dashboard"] =
        dashboard_ ? json("http://127.0.0.1:" + std::to_string(dashboard_port()) + "/") : json();
    return snap;
}

// Works in two passes: finished handsets are moved out under the lock, then joined and destroyed
// without it, so requests from other threads are not held up.
void StationServer::reap() {
    std::vector<Retired> done;
    {
        std::lock_guard<std::mutex> hold(handsets_lock_);
        for (auto it = retired_.begin(); it != retired_.end();) {
            if (!it->handset->finished()) {
                ++it;
                continue;
            }
            done.push_back(std::move(*it));
            it = retired_.erase(it);
        }
    }
    for (auto &r : done) {
        r.handset->join();
        std::string root = r.handset->root();
        // Only after the join, or the handset's thread could still put its tile back on the board.
        board_.remove_tile(root);
        r.handset.reset();
        say("no longer serving " + root);
        // The client hears last, when the handset is destroyed and out of the retired list, so
        // that an "add" of the same root right after it is not turned away as still being removed.
        if (r.client >= 0) reply_result(r.client, 0, root + " is no longer served");
    }
}

// ---- the socket ----

void StationServer::accept_client() {
    // The connection is non-blocking because read_client() reads until nothing is left; on a
    // blocking one a slow client would hold up the whole loop.
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (!control_peer_is_user(fd)) {
        // The socket is this user's only; its mode keeps others out, and this makes sure.
        close(fd);
        return;
    }
    clients_.push_back({fd, "", Clock::now() + std::chrono::milliseconds(kRequestMs)});
    // A client writes its request as it connects: most are read at once.
    if (!read_client(&clients_.back())) clients_.pop_back();
}

// True means that the request is not complete and the client stays in the list. False means that
// the connection was closed or handed to handle(), so the caller drops the entry without closing
// it. Only the first line is looked at, as a connection carries one request.
bool StationServer::read_client(Client *c) {
    for (;;) {
        size_t nl = c->buffer.find('\n');
        if (nl != std::string::npos) {
            json request = json::parse(c->buffer.substr(0, nl), nullptr, false);
            if (!request.is_object())
                reply(c->fd, {{"ok", false}, {"error", "the request is not a JSON object"}});
            else
                handle(c->fd, request);
            return false;
        }
        if (c->buffer.size() > SERVER_MAX_REQUEST) {
            close(c->fd);
            return false;
        }
        char chunk[4096];
        ssize_t n = read(c->fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // A client that closes before its newline has sent no request and gets no answer.
        if (n <= 0) {
            close(c->fd);
            return false;
        }
        c->buffer.append(chunk, (size_t)n);
    }
}

// Each branch must settle fd exactly once: by a reply, which closes it, or by handing it on, to a
// handset's job for "command" or to the retired entry for "remove".
void StationServer::handle(int fd, const json &request) {
    const std::string op = text_of(request, "op");
    std::string message;
    if (op == "command") return handle_command(fd, request);
    if (op == "status") return reply(fd, {{"ok", true}, {"status", status()}});
    if (op == "add")
        return reply_result(
            fd, add(text_of(request, "root"), text_of(request, "web_view"), &message), message);
    if (op == "remove") {
        // Told when the handset has gone.
        if (remove(text_of(request, "root"), fd, &message) != 0) reply_result(fd, -1, message);
        return;
    }
    if (op == "retest")
        return reply_result(fd, retest(text_of(request, "root"), &message), message);
    if (op == "answer") {
        std::string a = text_of(request, "answer");
        if (a != "yes" && a != "no") return reply_result(fd, -1, "the answer is \"yes\" or \"no\"");
        // A missing or unfit "prompt" becomes 0, the number that also stands for no prompt on the
        // terminal.
        return reply_result(
            fd, answer(int_of(request, "prompt", 0), a == "yes", "station answer", &message),
            message);
    }
    reply_result(fd, -1, "unknown request \"" + op + "\"");
}

void StationServer::handle_command(int fd, const json &request) {
    HandsetJob job;
    std::string why;
    if (handset_job_from_request(request, &job, &why) != 0) return reply_result(fd, -1, why);
    job.client = fd;
    const std::string root = text_of(request, "root");
    // Held across post(), so the handset cannot be removed and destroyed between finding it and
    // giving it the job.
    std::lock_guard<std::mutex> hold(handsets_lock_);
    ServedHandset *h = find(root);
    if (!h)
        return reply(fd, {{"ok", false},
                          {"unserved", true},
                          {"error", "the station server does not serve " + root}});
    // Once post() has taken the job, the handset's thread answers and closes the connection. When
    // it refuses, the client is left untouched and fd is still to be answered here.
    if (!h->post(std::move(job), &why)) reply(fd, {{"ok", false}, {"busy", true}, {"error", why}});
}

// "3 y", "3 no", or a bare "y" when one prompt waits.
bool StationServer::handle_terminal(int fd) {
    char chunk[256];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    // A read may end in the middle of a line; the rest waits in the buffer for the next call.
    terminal_buffer_.append(chunk, (size_t)n);
    size_t nl;
    while ((nl = terminal_buffer_.find('\n')) != std::string::npos) {
        std::string line = terminal_buffer_.substr(0, nl);
        terminal_buffer_.erase(0, nl + 1);
        char word[64] = "";
        int id = 0;
        std::string message;
        // "3 y" fills both fields. For a bare "y" the number does not match and id stays 0, so the
        // second form reads the word and only() supplies the prompt. A blank line matches neither
        // and is skipped. The width of 63 leaves room for the final zero in word.
        if (sscanf(line.c_str(), "%d %63s", &id, word) == 2) {
        } else if (sscanf(line.c_str(), "%63s", word) == 1) {
            id = prompts_.only();
        } else {
            continue;
        }
        int yes = prompt_parse_answer(word);
        if (id == 0 || yes < 0) {
            say("answer a prompt with its number and y or n, e.g. \"3 y\"");
            continue;
        }
        // The result can be ignored, as message tells of success and failure alike.
        answer(id, yes == 1, "terminal", &message);
        say(message);
    }
    return true;
}

void StationServer::run(const std::atomic<bool> *stop, int terminal_fd) {
    while (!stop->load()) {
        // The order is fixed: the listening socket at 0, the wake pipe at 1, the terminal at 2 if
        // there is one, then the clients from first_client on, in the order of clients_. The code
        // below relies on these positions.
        std::vector<struct pollfd> p = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        if (terminal_fd >= 0) p.push_back({terminal_fd, POLLIN, 0});
        size_t first_client = p.size();
        for (const auto &c : clients_) p.push_back({c.fd, POLLIN, 0});
        // Waiting clients have deadlines and retired handsets end on their own time, so both call
        // for a look every 100 ms. Otherwise once a second is enough to notice *stop even without
        // a wake.
        bool busy = !clients_.empty() || !retired_.empty();
        // A poll cut short by a signal is no failure: revents are still 0 as set above, so the
        // round does nothing but look at deadlines and reap.
        if (poll(p.data(), p.size(), busy ? 100 : 1000) < 0 && errno != EINTR) break;
        if (p[1].revents) {
            char buf[64];
            while (read(wake_pipe_[0], buf, sizeof buf) > 0) {
            }
        }
        // Goes from the back, so that erasing an entry moves only clients already dealt with and
        // index i still matches its slot in p.
        for (size_t i = clients_.size(); i-- > 0;) {
            bool keep = true;
            if (p[first_client + i].revents) keep = read_client(&clients_[i]);
            // The time counts from the accept and is not extended by new data, so a client that
            // sends byte by byte is cut off too.
            if (keep && Clock::now() > clients_[i].deadline) {
                close(clients_[i].fd);
                keep = false;
            }
            if (!keep) clients_.erase(clients_.begin() + (long)i);
        }
        // Must follow the loop over the clients: accept_client() may add an entry that has no slot
        // in p.
        if (p[0].revents & POLLIN) accept_client();
        // A terminal that closed is looked at no more (it would be readable for ever).
        if (terminal_fd >= 0 && p[2].revents && !handle_terminal(terminal_fd)) terminal_fd = -1;
        reap();
    }
}

// Called by start() when it fails and again by the destructor, so it must bear being run twice and
// on a half-started server. For that reason what it releases is also cleared or set to null.
// Returns 1 when the journal or the recorder reports an error, else 0.
int StationServer::finish() {
    std::vector<std::unique_ptr<ServedHandset>> all;
    {
        std::lock_guard<std::mutex> hold(handsets_lock_);
        // The dashboard still takes requests while the handsets stop: it adds none now.
        closing_ = true;
        // Moved out of the list so that the long joins below run without the lock; a dashboard
        // request meanwhile finds no handsets instead of hanging.
        for (auto &h : handsets_) all.push_back(std::move(h));
        handsets_.clear();
    }
    // All are told to stop before the first is joined, so they wind down side by side: the wait is
    // that of the slowest, not the sum.
    for (auto &h : all) h->stop();
    for (auto &h : all) h->join();
    {
        std::lock_guard<std::mutex> hold(handsets_lock_);
        for (auto &r : retired_) r.handset->stop();
    }
    while (true) {
        bool left;
        {
            std::lock_guard<std::mutex> hold(handsets_lock_);
            // Joined here so that finished() holds when reap() looks; reap() then joins once more,
            // so join() must accept a second call. Going through reap() gets the clients waiting
            // for a removal their answer.
            for (auto &r : retired_) r.handset->join();
            left = !retired_.empty();
        }
        if (!left) break;
        reap();
    }
    all.clear();
    board_.stop();
    if (dashboard_) dashboard_stop(dashboard_);
    dashboard_ = nullptr;
    for (auto &c : clients_) close(c.fd);
    clients_.clear();
    // An open listening socket shows that this server made the file. A start that was refused the
    // socket must not unlink the one that another server is using.
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        unlink(socket_path_.c_str());
        rmdir(control_handsets_folder(socket_path_).c_str());  // its handsets' sockets are gone
    }
    listen_fd_ = -1;
    int status = 0;
    std::string error;
    // Comes after the joins, since the handsets' threads write to the journal until their last
    // step is done.
    if (journaled_ && journal_close(&journal_, &error) != 0) {
        fprintf(stderr, "station: %s\n", error.c_str());
        status = 1;
    }
    journaled_ = false;
    if (!recorder_error(&recorder_).empty()) {
        fprintf(stderr, "station: %s\n", recorder_error(&recorder_).c_str());
        status = 1;
    }
    // The sender works from the outbox, so it is drained for up to store_wait_ms_ and destroyed
    // before the outbox is closed.
    if (sender_) {
        sender_->drain_and_tell(store_wait_ms_);
        sender_.reset();
    }
    if (outbox_) outbox_close(outbox_);
    outbox_ = nullptr;
    // The recorder only borrows these three, and they are gone by now.
    recorder_.outbox = nullptr;
    recorder_.sender = nullptr;
    recorder_.journal = nullptr;
    return status;
}

// ---- HandsetHost ----

void StationServer::tile_changed(const ServedHandset &h) {
    board_.set_tile(h.root(), h.tile());
}

std::string StationServer::claim_identity(const ServedHandset &h, const HandsetIdentity &id) {
    // Checking and claiming happen under one lock, so of two handsets that report the same
    // identity at once, only the first gets it.
    std::lock_guard<std::mutex> hold(claims_lock_);
    if (!identity_known(id)) {
        claims_.erase(&h);
        return "";
    }
    // The handset's own earlier claim is passed over, so an agent that reconnects can claim again.
    // The map is keyed by the handset's address, which is followed here for the message, so a
    // claim must be released before its handset is destroyed.
    for (const auto &c : claims_)
        if (c.first != &h && identity_same_handset(c.second, id))
            return "the handset at " + c.first->root() + " is " + identity_label(id, "") + " too";
    claims_[&h] = id;
    return "";
}

int StationServer::run_started(const ServedHandset &h, const RunRecord &record) {
    // One count for all handsets, so a number names one run within the session's journal.
    int run = ++runs_;
    recorder_run_start(&recorder_, run, record);
    say(h.tile().value("name", "") + ": testing (plan " + plan_.name + ", run " +
        std::to_string(run) + ")");
    return run;
}

void StationServer::step_done(const ServedHandset &, int run, const RunRecord &record,
                              size_t step) {
    recorder_step(&recorder_, run, record, step);
    tally_->step(record, step);
    publish_stats();
}

void StationServer::run_done(const ServedHandset &h, int run, const RunRecord &record) {
    recorder_run_end(&recorder_, run, record);
    std::string error;
    // A record that could not be archived does not undo the run: it is still counted and shown,
    // with "files" false on the board.
    bool kept = archive_.keep(record, &error) == 0;
    if (!kept) say("station: " + error);
    tally_->run(record);
    publish_stats();
    std::vector<std::string> failed;
    // Failed steps are listed as people count them, from 1: a failure at index 2 named "wifi"
    // becomes "3 wifi".
    for (size_t i = 0; i < record.steps.size(); i++)
        if (record.steps[i].verdict == PLAN_FAILED || record.steps[i].verdict == PLAN_ERROR)
            failed.push_back(std::to_string(i + 1) + " " + record.steps[i].name);
    board_.add_run(
        {{"uuid", record.uuid},
         {"run", run},
         {"root", record.root},
         {"handset", identity_known(record.handset) ? identity_label(record.handset, record.root)
                                                    : h.tile().value("name", "")},
         {"key", identity_key(record.handset, record.root)},
         {"verdict", plan_verdict_name(record.verdict)},
         {"started", record.started},
         {"duration_s", record.duration_ms / 1000.0},
         {"passed", record.passed},
         {"steps", record.steps.size()},
         {"failed_steps", failed},
         {"error", record.error},
         {"files", kept}});
    say(results_handset_line(record));
}

PromptAnswer StationServer::ask(const ServedHandset &h, const RunRecord &record, size_t step,
                                int timeout_ms, const std::atomic<bool> *stop, std::string *by,
                                std::string *) {
    // The call blocks the handset's own thread until an answer, the timeout or *stop; other
    // handsets go on. The question keeps the step from 0, while the line on the terminal counts
    // from 1. That line is printed from a callback because the prompt's number is known only once
    // prompts_ has given it one.
    PromptQuestion q;
    q.root = h.root();
    q.handset = identity_known(record.handset) ? identity_label(record.handset, record.root)
                                               : h.tile().value("name", "");
    q.step = step;
    q.step_name = plan_.steps[step].name;
    q.text = plan_.steps[step].prompt;
    return prompts_.ask(q, timeout_ms, stop, by, [&](int id) {
        say("prompt " + std::to_string(id) + ", " + q.handset + ", step " +
            std::to_string(step + 1) + " " + q.step_name + ": " + q.text + "  (answer \"" +
            std::to_string(id) + " y\" or \"" + std::to_string(id) + " n\" within " +
            measurement_number_text(timeout_ms / 1000.0) + " s)");
    });
}

void StationServer::say(const std::string &line) {
    if (quiet_) return;
    // Several threads print; the lock keeps their lines whole and in order. The flush matters when
    // output goes to a pipe or file, where lines would otherwise sit in the buffer.
    std::lock_guard<std::mutex> hold(say_lock_);
    printf("%s\n", line.c_str());
    fflush(stdout);
}

void StationServer::prompts_changed() {
    // Covers reading the list and publishing it as one step. Without it, a thread holding an older
    // list could publish last and leave an answered prompt on the board.
    std::lock_guard<std::mutex> hold(publish_lock_);
    board_.set_prompts(prompts_.list());
}

void StationServer::publish_stats() {
    // The same rule for the figures: read and published under one lock, so that older ones never
    // replace newer ones.
    std::lock_guard<std::mutex> hold(publish_lock_);
    board_.set_stats(tally_->stats());
}
