// One served handset: see served_handset.h.
#include "station/server/served_handset.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "station/server/control_socket.h"
#include "station/server/server_protocol.h"

using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

// An agent greets as soon as it connects; anything that connects and stays silent longer is
// not one, and must not hold up the handset's thread.
const int kGreetingMs = 2000;
// A client writes its request as it connects.
const int kRequestMs = 2000;

// The last folder of a root: what people call the handset when nothing names it.
std::string root_name(const std::string &root) {
    // "/tmp/r1/" gives "r1", and a root without a slash is returned whole, as npos + 1 is 0. For
    // "/" the result is empty.
    std::string r = root;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r.substr(r.rfind('/') + 1);
}

// Answers and closes: the descriptor's number may be reused at once, so a caller must not touch
// `client` afterwards.
void reply(int client, const json &line) {
    protocol_write(client, line);
    close(client);
}

void reply_error(int client, const std::string &error) {
    reply(client, {{"ok", false}, {"error", error}});
}

// ctx points at the client's descriptor, which run_job() passes with the exchange. These lines
// carry no "ok" and leave the client open, since the closing answer is still to come.
void send_progress(void *ctx, int64_t waited_ms, int64_t limit_ms) {
    protocol_write(*static_cast<int *>(ctx),
                   {{"progress", {{"waited_ms", waited_ms}, {"limit_ms", limit_ms}}}});
}

}  // namespace

const char *handset_state_name(HandsetState s) {
    switch (s) {
        case HANDSET_WAITING:
            return "waiting";
        case HANDSET_LINKED:
            return "linked";
        case HANDSET_TESTING:
            return "testing";
        case HANDSET_PASSED:
            return "passed";
        case HANDSET_FAILED:
            return "failed";
        case HANDSET_LOST:
            return "lost";
    }
    return "waiting";
}

int handset_job_from_request(const json &request, HandsetJob *job, std::string *error) {
    // Entries that are not strings are skipped, and a missing or wrong "words" ends like an empty
    // list: no command is found. The first word picks the command, the others go to its build().
    // job->client is left for the caller to set.
    std::vector<std::string> words;
    auto w = request.find("words");
    if (w != request.end() && w->is_array())
        for (const auto &word : *w)
            if (word.is_string()) words.push_back(word.get<std::string>());
    const StationCommand *cmd = words.empty() ? nullptr : station_find_command(words[0]);
    if (!cmd) {
        *error = "not a command of the station's table";
        return -1;
    }
    if (cmd->build({words.begin() + 1, words.end()}, &job->request, error) != 0) return -1;
    // A missing key and a value of another type, such as "500" in quotes or 1.5, both give the
    // fallback.
    auto number = [&](const char *key, int fallback) {
        auto it = request.find(key);
        return it != request.end() && it->is_number_integer() ? it->get<int>() : fallback;
    };
    job->reply_ms = std::max(1, number("reply_ms", 60000));
    // The deadline is a point in time, not a duration, so the time a job spends queued counts
    // against it. A connect_ms of 0 or less makes it due at once.
    job->deadline =
        Clock::now() + std::chrono::milliseconds(std::max(0, number("connect_ms", 10000)));
    return 0;
}

ServedHandset::ServedHandset(HandsetHost *host, const std::string &root,
                             const std::string &web_view, int order, const std::string &commands)
    : host_(host), root_(root), web_view_(web_view), order_(order), commands_path_(commands) {}

ServedHandset::~ServedHandset() {
    // The thread has to be gone before its descriptors are closed, or it could poll a number that
    // has been given to another file. wake_fd_ stays open until then because stop() writes to it.
    stop();
    join();
    station_close(&conn_);
    if (wake_fd_ >= 0) close(wake_fd_);
}

int ServedHandset::start(std::string *error) {
    // Non-blocking, so that neither a write to a full counter nor a read of an empty one can hold
    // up its caller.
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        if (error) *error = std::string("eventfd: ") + strerror(errno);
        return -1;
    }
    // Without the agent's socket there is nothing to serve, so this failure is returned; what is
    // already open is left to the destructor. The commands' own socket is optional, and its
    // failure is only reported.
    if (station_listen_root(&conn_, root_, error) != 0) return -1;
    open_commands();
    // Every later tile comes from the thread: shown before it starts, this one can never be
    // shown over a newer one (an agent that waits is linked at once).
    changed();
    thread_ = std::thread([this] { loop(); });
    return 0;
}

// An eventfd adds up its writes, so several wake-ups before the thread looks become one readable
// event, cleared by a single read. The thread therefore has to check everything it may have been
// woken for.
void ServedHandset::wake() {
    uint64_t one = 1;
    if (wake_fd_ >= 0 && write(wake_fd_, &one, sizeof one) < 0) {
        // Already woken: the counter is full.
    }
}

void ServedHandset::stop() {
    // The flag comes first, so that the thread finds it set when it wakes. This only asks for the
    // end; join() waits for it.
    stop_ = true;
    wake();
}

void ServedHandset::open_commands() {
    std::string why;
    if (control_socket_listen(commands_path_, &commands_fd_, &why) != 0)
        host_->say(root_name(root_) + ": its commands go through the server's socket only: " + why);
}

void ServedHandset::close_commands() {
    // Makes a second call harmless: a run that is stopped leaves the socket closed, and loop()
    // calls this again at its end.
    if (commands_fd_ < 0) return;
    // Gone from its path first, so that no client comes in between; those that came before
    // are told why their command cannot run now.
    unlink(commands_path_.c_str());
    for (;;) {
        // A timeout of 0 takes the clients already queued and does not wait for new ones. They are
        // answered without their request being read.
        struct pollfd p = {commands_fd_, POLLIN, 0};
        if (poll(&p, 1, 0) != 1) break;
        int fd = accept4(commands_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        reply(fd, {{"ok", false},
                   {"busy", true},
                   {"error", root_ + " is under test: try again when its run ends"}});
    }
    close(commands_fd_);
    commands_fd_ = -1;
}

// On false the client, if there was one, has already been closed; on true *job owns it, and
// whoever handles the job must answer it through reply() or reply_error().
bool ServedHandset::take_command_client(HandsetJob *job) {
    int fd = accept4(commands_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    if (!control_peer_is_user(fd)) {
        close(fd);
        return false;
    }
    std::string buffer, why;
    json request;
    if (protocol_read(fd, &buffer, SERVER_MAX_REQUEST, kRequestMs, &request, &why) != 1) {
        close(fd);
        return false;
    }
    // The socket belongs to one handset, so a request that names another root is refused rather
    // than run on the wrong one.
    if (request.value("op", "") != "command" || request.value("root", "") != root_) {
        reply_error(fd, "this socket takes the commands of " + root_ + " only");
        return false;
    }
    if (handset_job_from_request(request, job, &why) != 0) {
        reply_error(fd, why);
        return false;
    }
    job->client = fd;
    return true;
}

void ServedHandset::join() {
    if (thread_.joinable()) thread_.join();
}

// Only leaves a mark for the handset's thread, which starts the run in serve_linked(). Requests
// that arrive before the mark is taken merge into one run.
bool ServedHandset::retest(std::string *why) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        bool taken = false;
        if (!host_->plan())
            *why = "this station server has no plan (station serve --plan FILE)";
        else if (stop_)
            *why = root_ + " is being removed from the station server";
        else if (state_ == HANDSET_TESTING)
            *why = root_ + " is under test already";
        else if (!linked_)
            *why = "no agent is linked to " + root_ + ": nothing to test";
        else
            taken = retest_ = true;
        if (!taken) return false;
    }
    wake();
    return true;
}

// On true the handset's thread will answer the job's client. On false the client is neither
// answered nor closed here, so that stays with the caller, who has the reason in *why.
bool ServedHandset::post(HandsetJob job, std::string *why) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stop_) {
            *why = root_ + " is being removed from the station server";
            return false;
        }
        if (state_ == HANDSET_TESTING) {
            // Not null here: only run_plan() sets HANDSET_TESTING, and it runs only with a plan.
            // step_ counts from 0, so 2 in a plan of 12 reads "step 3 of 12"; at -1, while the
            // handset is being identified, the step is left out.
            const Plan *plan = host_->plan();
            *why = root_ + " is under test (plan " + plan->name +
                   (step_ >= 0 ? ", step " + std::to_string(step_ + 1) + " of " +
                                     std::to_string(plan->steps.size())
                               : std::string()) +
                   "): try again when its run ends";
            return false;
        }
        jobs_.push_back(std::move(job));
    }
    wake();
    return true;
}

HandsetIdentity ServedHandset::identity() const {
    std::lock_guard<std::mutex> hold(lock_);
    return identity_;
}

// Takes lock_ itself, and a std::mutex cannot be taken twice by one thread, so no caller may hold
// it.
json ServedHandset::tile() const {
    std::lock_guard<std::mutex> hold(lock_);
    const Plan *plan = host_->plan();
    json step = nullptr;
    // "step" stays null outside a run and during its identification. The index is sent counting
    // from 1.
    if (state_ == HANDSET_TESTING && plan && step_ >= 0 && (size_t)step_ < plan->steps.size())
        step = {{"index", step_ + 1},
                {"name", plan->steps[(size_t)step_].name},
                {"total", plan->steps.size()}};
    bool known = identity_known(identity_);
    return {{"root", root_},
            {"name", root_name(root_)},
            {"order", order_},
            {"web_view", web_view_.empty() ? json() : json(web_view_)},
            {"state", handset_state_name(state_)},
            {"identity",
             {{"serial", identity_.serial},
              {"imei", identity_.imei},
              {"source", identity_source_name(identity_.source)},
              {"label", known ? identity_label(identity_, root_) : ""},
              {"key", identity_key(identity_, root_)}}},
            {"agent_version", agent_version_},
            {"note", note_},
            {"step", step},
            {"status", status_},
            {"last_failure", last_failure_},
            {"last_run", last_run_},
            {"runs", runs_},
            {"passed", passed_}};
}

// To be called with lock_ released, as the host is handed the handset and may ask for its tile().
void ServedHandset::changed() {
    host_->tile_changed(*this);
}

void ServedHandset::set_state(HandsetState s) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (state_ == s) return;
        state_ = s;
    }
    changed();
}

// Closes only the agent's connection; the listening socket stays, so that the agent can connect
// again. The empty identity gives the claim back, before lock_ is taken. state_ is not touched:
// the caller chooses between waiting and lost.
void ServedHandset::drop_link() {
    if (conn_.fd >= 0) close(conn_.fd);
    conn_.fd = -1;
    host_->claim_identity(*this, HandsetIdentity());
    std::lock_guard<std::mutex> hold(lock_);
    linked_ = false;
    identity_ = HandsetIdentity();
    agent_version_.clear();
    note_.clear();
}

bool ServedHandset::take_job(HandsetJob *job) {
    std::lock_guard<std::mutex> hold(lock_);
    if (jobs_.empty()) return false;
    *job = std::move(jobs_.front());
    jobs_.pop_front();
    return true;
}

// Takes out the jobs past their deadline, or the whole queue with `all`. They are moved aside
// under the lock and answered after it, so that a slow client does not hold up post() or tile().
void ServedHandset::fail_jobs(const std::string &error, bool all) {
    std::deque<HandsetJob> failed;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto now = Clock::now();
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            if (!all && it->deadline > now) {
                ++it;
                continue;
            }
            failed.push_back(std::move(*it));
            it = jobs_.erase(it);
        }
    }
    for (auto &job : failed) reply_error(job.client, error);
}

int ServedHandset::wait_ms_for_jobs() const {
    std::lock_guard<std::mutex> hold(lock_);
    int wait = -1;
    auto now = Clock::now();
    for (const auto &job : jobs_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(job.deadline - now);
        // Rounded up, because the cast drops fractions: with 0.4 ms left poll() would get 0 and
        // spin until the deadline. 1500.7 ms becomes 1501, and a job already due gives 0. With no
        // job at all the result is -1, which poll() takes as no limit.
        int ms = left.count() > 0 ? (int)left.count() + 1 : 0;
        if (wait < 0 || ms < wait) wait = ms;
    }
    return wait;
}

// One round of waiting, true only when an agent was linked. A timeout, a wake-up or a command
// gives false; loop() then calls again, and the jobs that ran out meanwhile are failed at the top.
bool ServedHandset::wait_linked() {
    fail_jobs("no agent linked to " + root_ + " in time (is testagent running in this handset?)",
              false);
    // poll() ignores a negative descriptor, so a commands socket that is closed (-1) simply never
    // reports anything.
    struct pollfd p[3] = {
        {conn_.listen_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {commands_fd_, POLLIN, 0}};
    int ready = poll(p, 3, wait_ms_for_jobs());
    if (ready <= 0) return false;
    // The read sets the counter back to 0; left unread, it would make every later poll() return at
    // once.
    if (p[1].revents) {
        uint64_t n;
        if (read(wake_fd_, &n, sizeof n) < 0) {
            // Nothing to read: another wake took it.
        }
    }
    HandsetJob job;
    if (p[2].revents && take_command_client(&job)) {
        // It waits for the agent, as one that came through the server's socket does.
        std::lock_guard<std::mutex> hold(lock_);
        // No wake() is needed, as this is the thread that serves the queue: the next round counts
        // the job's deadline in, or serve_linked() takes it.
        jobs_.push_back(std::move(job));
    }
    if (!(p[0].revents & POLLIN) || stop_) return false;
    std::string error;
    if (station_accept(&conn_, kGreetingMs, &error) != 0) return false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        linked_ = true;
        // With a plan each new link orders a run by itself; without one, a request left over is
        // cleared.
        retest_ = host_->plan() != nullptr;
    }
    host_->say(root_name(root_) + ": agent linked (" + root_ + ")");
    return true;
}

void ServedHandset::serve_linked() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (state_ == HANDSET_WAITING || state_ == HANDSET_LOST) state_ = HANDSET_LINKED;
    }
    changed();
    // Each turn looks for a run first, then for one queued job, and sleeps only when there is
    // neither. The condition is checked again after each, since a run or a job may have lost the
    // link.
    while (!stop_ && conn_.fd >= 0) {
        bool retest;
        {
            std::lock_guard<std::mutex> hold(lock_);
            retest = retest_ && host_->plan();
            retest_ = false;
        }
        if (retest) {
            run_plan();
            continue;
        }
        HandsetJob job;
        if (take_job(&job)) {
            run_job(job);
            continue;
        }
        struct pollfd p[4] = {{conn_.fd, POLLIN, 0},
                              {conn_.listen_fd, POLLIN, 0},
                              {wake_fd_, POLLIN, 0},
                              {commands_fd_, POLLIN, 0}};
        // A retest() or post() that comes after the checks above but before this call is not
        // missed: its wake-up leaves wake_fd_ readable, so poll() returns at once. The wait can
        // therefore go without a time limit.
        if (poll(p, 4, -1) <= 0) continue;
        if (p[2].revents) {
            uint64_t n;
            if (read(wake_fd_, &n, sizeof n) < 0) {
                // Nothing to read: another wake took it.
            }
        }
        if (p[0].revents) {
            // An agent waiting for a frame says nothing: this is its hang-up (the handset was
            // unplugged, the agent ended), or bytes no frame asked for, which put the link out
            // of step. Either way the link goes; an agent connects again on its own. A
            // command that came meanwhile waits for it.
            drop_link();
            set_state(HANDSET_WAITING);
            host_->say(root_name(root_) + ": agent gone");
            return;
        }
        if (p[3].revents && take_command_client(&job)) {
            run_job(job);
            continue;
        }
        if (p[1].revents & POLLIN) {
            // A new connection while the old link looked alive: the agent started again.
            std::string error;
            if (station_accept(&conn_, kGreetingMs, &error) == 0) {
                // The agent that came may speak for another handset, so the old identity and its
                // claim are given up. With a plan the new run identifies it again.
                host_->claim_identity(*this, HandsetIdentity());
                std::lock_guard<std::mutex> hold(lock_);
                identity_ = HandsetIdentity();
                retest_ = host_->plan() != nullptr;
            }
        }
    }
}

// Blocks the handset's thread for the whole exchange, so jobs never overlap on the link. The
// client is answered exactly once, on success or on failure, and closed by that answer.
void ServedHandset::run_job(HandsetJob &job) {
    StationResponse rsp;
    std::string error;
    if (station_exchange(&conn_, job.request, job.reply_ms, send_progress, &job.client, &rsp,
                         &error) != 0) {
        // The stream is out of step: the agent is let go and connects again.
        reply_error(job.client, error);
        drop_link();
        set_state(HANDSET_WAITING);
        return;
    }
    reply(job.client, {{"ok", true}, {"length", rsp.length}, {"bytes", station_hex(rsp.bytes)}});
}

// Runs on the handset's thread in a fixed order: turn commands away, identify the handset, claim
// its identity, run the steps, hand over the record. conn_ is used without lock_ throughout; what
// tile() shows is changed under it.
void ServedHandset::run_plan() {
    const Plan &plan = *host_->plan();
    RunRecord record;
    record.station = host_->station();
    record.root = root_;
    plan_record_start(plan, &record);
    PlanRunOptions opt;
    opt.connect_ms = host_->connect_ms();
    opt.progress = on_progress;
    opt.progress_ctx = this;
    opt.step_done = on_step_done;
    opt.step_done_ctx = this;
    // The runner gets the flag itself, so a stop() from another thread reaches a run in progress.
    opt.stop = &stop_;
    opt.ask = on_ask;
    opt.ask_ctx = this;
    std::deque<HandsetJob> waiting;
    // Closed before the long work starts, so that clients are refused at once instead of waiting
    // unanswered in the socket's queue.
    close_commands();
    {
        // The state and the queue change under one lock: a post() either came before and is
        // refused below, or sees HANDSET_TESTING and is refused there. No job can slip in between
        // and stay unanswered for the run.
        std::lock_guard<std::mutex> hold(lock_);
        state_ = HANDSET_TESTING;
        step_ = -1;
        status_ = "identifying the handset";
        last_failure_.clear();
        // Commands that came before the run began cannot wait for its end.
        waiting.swap(jobs_);
    }
    for (auto &job : waiting)
        reply_error(job.client,
                    root_ + " is under test (plan " + plan.name + "): try again when its run ends");
    changed();
    plan_identify(&conn_, opt, &record);
    if (conn_.fd < 0) {
        // The agent went before it said who it is, and no agent came back: nothing of a
        // handset was judged (an agent that ends reconnects once on its way out), so there is
        // no run to keep.
        drop_link();
        {
            // drop_link() leaves state_ at testing, which would make post() and retest() refuse
            // for good.
            std::lock_guard<std::mutex> hold(lock_);
            state_ = HANDSET_WAITING;
            status_.clear();
        }
        changed();
        host_->say(root_name(root_) + ": the agent went before it was identified (" + record.error +
                   ")");
        open_commands();
        return;
    }
    // An identity is claimed only when the identification succeeded. A refusal becomes the
    // record's error, and the run still passes through run_started() and run_done(), so it is
    // reported like the others.
    if (record.error.empty()) {
        std::string why = host_->claim_identity(*this, record.handset);
        if (!why.empty()) record.error = "refused: " + why;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        identity_ = record.handset;
        agent_version_ = record.agent_version;
        note_ = record.note;
        status_.clear();
    }
    changed();
    // Kept in the object before the first step, because on_step_done() hands it to the host with
    // each finished step.
    run_number_ = host_->run_started(*this, record);
    plan_run_steps(plan, &conn_, opt, &record);
    const bool lost = conn_.fd < 0;
    // This clears the handset's own identity; the record has its copy, so run_done() still knows
    // which handset was tested.
    if (lost) drop_link();
    // Called while the state is still testing, so no new run or command is accepted before the
    // host has the record.
    host_->run_done(*this, run_number_, record);
    {
        std::lock_guard<std::mutex> hold(lock_);
        runs_++;
        passed_ += record.verdict == PLAN_PASSED;
        // A lost link outranks the verdict in the state, but not in the count: a run that passed
        // and then lost its agent shows as lost and still adds 1 to passed_.
        state_ = lost                            ? HANDSET_LOST
                 : record.verdict == PLAN_PASSED ? HANDSET_PASSED
                                                 : HANDSET_FAILED;
        step_ = -1;
        status_.clear();
        // What kept the run from its end says more than the steps it left undone.
        if (!record.error.empty()) last_failure_ = record.error;
        last_run_ = {{"uuid", record.uuid},       {"verdict", plan_verdict_name(record.verdict)},
                     {"started", record.started}, {"duration_s", record.duration_ms / 1000.0},
                     {"passed", record.passed},   {"steps", record.steps.size()}};
    }
    changed();
    // When the handset is being stopped the socket stays closed, as loop() is about to end.
    if (!stop_) open_commands();  // closed for the run
}

// A plain callback for the plan runner; ctx is the handset that run_plan() put into the options.
// The texts change under lock_, and the tile is announced once it is released.
void ServedHandset::on_progress(void *ctx, PlanEvent event, const Plan &, size_t step,
                                const RunRecord &record, int64_t waited_ms, int64_t limit_ms) {
    ServedHandset *h = static_cast<ServedHandset *>(ctx);
    const StepRecord &r = record.steps[step];
    {
        std::lock_guard<std::mutex> hold(h->lock_);
        switch (event) {
            case PLAN_EVENT_STEP_START:
                h->step_ = (int)step;
                h->status_.clear();
                break;
            case PLAN_EVENT_WAITING: {
                char text[96];
                // 3200 ms of 30000 ms reads "not ready after 3.2 s of 30 s".
                snprintf(text, sizeof text, "not ready after %.1f s of %.0f s", waited_ms / 1000.0,
                         limit_ms / 1000.0);
                h->status_ = text;
                break;
            }
            case PLAN_EVENT_RETRY:
                h->status_ = "trying again: " + r.reason;
                break;
            case PLAN_EVENT_STEP_DONE:
                h->status_.clear();
                // Only a finished step counts as a failure, not a try that is repeated. A later
                // failure replaces an earlier one, and run_plan() replaces both when the record
                // has an error of its own.
                if (r.verdict == PLAN_FAILED || r.verdict == PLAN_ERROR)
                    h->last_failure_ =
                        "step " + std::to_string(step + 1) + " " + r.name + ": " + r.reason;
                break;
        }
    }
    h->changed();
}

void ServedHandset::on_step_done(void *ctx, const RunRecord &record, size_t step) {
    ServedHandset *h = static_cast<ServedHandset *>(ctx);
    h->host_->step_done(*h, h->run_number_, record, step);
}

PromptAnswer ServedHandset::on_ask(void *ctx, const Plan &plan, size_t step,
                                   const RunRecord &record, int timeout_ms, std::string *by,
                                   std::string *why) {
    ServedHandset *h = static_cast<ServedHandset *>(ctx);
    {
        std::lock_guard<std::mutex> hold(h->lock_);
        h->status_ = "asking the operator: " + plan.steps[step].prompt;
    }
    h->changed();
    // Asked without lock_, since the answer may take as long as timeout_ms and tile(), post() and
    // retest() must work meanwhile. &stop_ goes along so that stopping the handset can end the
    // wait.
    PromptAnswer a = h->host_->ask(*h, record, step, timeout_ms, &h->stop_, by, why);
    {
        std::lock_guard<std::mutex> hold(h->lock_);
        h->status_.clear();
    }
    h->changed();
    return a;
}

// The thread's whole life: without a link it waits in wait_linked(), with one it stays in
// serve_linked() until the link is lost or stop_ is set.
void ServedHandset::loop() {
    while (!stop_) {
        if (conn_.fd < 0 && !wait_linked()) continue;
        serve_linked();
    }
    close_commands();
    // Catches the last jobs: post() checks stop_ under the same lock, so a job is either in the
    // queue by now and answered here, or refused there.
    fail_jobs("the handset " + root_ + " is no longer served", true);
    host_->claim_identity(*this, HandsetIdentity());
    // Set last, so that whoever sees it true knows that the jobs are answered and the claim is
    // given back.
    finished_ = true;
}
