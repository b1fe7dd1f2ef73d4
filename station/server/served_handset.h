// One handset of a station server: its agent link, held by a thread of its own for as long as
// the handset is served. The thread listens on the handset's socket, takes the agent when it
// connects (and again whenever it reconnects), tests it at once when the server has a plan
// (plug in, test, unplug), and runs the commands that clients send for it in between, one
// exchange at a time, as a line of handsets is driven.
//
// The agent keeps its link open while it waits for frames, so a command needs no wait for the
// agent's next connection: it costs one frame's round trip. While a plan runs, the handset
// takes no commands (they would change what the plan is judging); clients are told it is busy.
//
// What the handset's thread needs from the server (the plan, the records, the prompts, the
// dashboard) it asks its host for; the host's calls come from this thread.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "station/handset_identity.h"
#include "station/plan_runner.h"
#include "station/station_commands.h"
#include "station/station_link.h"

class ServedHandset;

enum HandsetState {
    HANDSET_WAITING,  // no agent linked
    HANDSET_LINKED,   // an agent is linked, no plan runs (a server without a plan)
    HANDSET_TESTING,  // the plan runs
    HANDSET_PASSED,   // the plan's last run on the linked agent passed
    HANDSET_FAILED,   // it did not
    HANDSET_LOST,     // the agent went during the run and did not come back
};
const char *handset_state_name(HandsetState s);

class HandsetHost {
  public:
    virtual ~HandsetHost() = default;
    virtual const Plan *plan() const = 0;            // null: links and commands only
    virtual const std::string &station() const = 0;  // its name in the records
    virtual int connect_ms() const = 0;              // for an agent to come back during a run
    // The handset's tile changed.
    virtual void tile_changed(const ServedHandset &h) = 0;
    // Whether the handset may be tested as `id`: "" when no other linked handset is the same
    // one, else why not. The claim holds until released (an empty identity releases it).
    virtual std::string claim_identity(const ServedHandset &h, const HandsetIdentity &id) = 0;
    // A run's record: its number for the journal, started; a step done; the run done.
    virtual int run_started(const ServedHandset &h, const RunRecord &record) = 0;
    virtual void step_done(const ServedHandset &h, int run, const RunRecord &record,
                           size_t step) = 0;
    virtual void run_done(const ServedHandset &h, int run, const RunRecord &record) = 0;
    // Asks the operator a step's prompt (PlanRunOptions::ask), until *stop is set.
    virtual PromptAnswer ask(const ServedHandset &h, const RunRecord &record, size_t step,
                             int timeout_ms, const std::atomic<bool> *stop, std::string *by,
                             std::string *why) = 0;
    // A line for the server's terminal.
    virtual void say(const std::string &line) = 0;
};

// A client's command for the handset's agent, answered on the client's connection (which is
// then closed).
struct HandsetJob {
    int client = -1;
    StationRequest request;  // built by the server from the command's words
    int reply_ms = 60000;
    std::chrono::steady_clock::time_point deadline;  // for an agent to be linked
};

// The job of a "command" request (server_protocol.h), its client not yet set. 0, or -1 with
// the reason (not a command of the station's table, words that do not fit it).
int handset_job_from_request(const nlohmann::json &request, HandsetJob *job, std::string *error);

class ServedHandset {
  public:
    // `commands` is the handset's own socket (control_socket.h).
    ServedHandset(HandsetHost *host, const std::string &root, const std::string &web_view,
                  int order, const std::string &commands);
    ~ServedHandset();
    ServedHandset(const ServedHandset &) = delete;
    ServedHandset &operator=(const ServedHandset &) = delete;

    // Listens on the handset's sockets (the agent's and its own for commands), shows its first
    // tile and starts its thread. 0, or -1 with a message.
    int start(std::string *error);
    // Ends the thread after the running exchange (a run's steps marked "always" still run);
    // the waiting clients are told. finished() is true once it has ended.
    void stop();
    bool finished() const { return finished_.load(); }
    void join();

    // Takes a job: true, or false (the job's client untouched) with the reason: the handset is
    // under test, or stops.
    bool post(HandsetJob job, std::string *why);
    // Runs the plan again on the linked agent: true, or false with the reason (no agent linked,
    // under test already, no plan).
    bool retest(std::string *why);

    const std::string &root() const { return root_; }
    // The tile of the dashboard and of `station status`.
    nlohmann::json tile() const;
    HandsetIdentity identity() const;

  private:
    void loop();
    // Waits for the agent, a job or a stop; true when an agent was linked.
    bool wait_linked();
    // Serves the linked agent until it goes; runs the plan when one is due.
    void serve_linked();
    void run_plan();
    void run_job(HandsetJob &job);
    // Answers every waiting job with the failure; with `all` false, only those whose time for
    // an agent is over.
    void fail_jobs(const std::string &error, bool all);
    bool take_job(HandsetJob *job);
    void set_state(HandsetState s);
    void changed();
    void drop_link();
    int wait_ms_for_jobs() const;
    void wake();
    // The handset's own socket for commands: there while no plan runs on it.
    void open_commands();
    void close_commands();
    // A client of that socket: its command as a job (true), or answered already (false).
    bool take_command_client(HandsetJob *job);

    static void on_progress(void *ctx, PlanEvent event, const Plan &plan, size_t step,
                            const RunRecord &record, int64_t waited_ms, int64_t limit_ms);
    static void on_step_done(void *ctx, const RunRecord &record, size_t step);
    static PromptAnswer on_ask(void *ctx, const Plan &plan, size_t step, const RunRecord &record,
                               int timeout_ms, std::string *by, std::string *why);

    HandsetHost *host_;
    const std::string root_, web_view_;
    const int order_;
    const std::string commands_path_;
    StationConn conn_;      // the thread's own
    int commands_fd_ = -1;  // listening on commands_path_, the thread's own
    int wake_fd_ = -1;      // an eventfd: a job came, or a stop
    std::thread thread_;
    std::atomic<bool> stop_{false}, finished_{false};

    // What the tile shows and the jobs waiting, shared with the server's threads.
    mutable std::mutex lock_;
    std::deque<HandsetJob> jobs_;
    bool linked_ = false;  // an agent is linked (conn_.fd, for the other threads)
    bool retest_ = false;
    HandsetState state_ = HANDSET_WAITING;
    HandsetIdentity identity_;
    std::string agent_version_, note_;
    int step_ = -1;       // the running step, from 0
    std::string status_;  // what the running step waits for
    std::string last_failure_;
    nlohmann::json last_run_;  // null before the first
    int runs_ = 0, passed_ = 0;
    int run_number_ = 0;  // of the running run in the journal
};
