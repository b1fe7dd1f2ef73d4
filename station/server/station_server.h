// The station server (`station serve`): a long-running station that holds the agent link of
// every handset it serves (served_handset.h), answers the other `station` commands on a socket
// of its own (control_socket.h, server_protocol.h), tests each handset that connects when it
// has a plan, records each run as `station plan` does (the journal, the results store through
// its outbox, and JSON, JUnit and CSV files per run), asks the operators the plan's prompts on
// its terminal and its dashboard, and keeps the line's state for the dashboard (line_board.h).
//
// Handsets are added and removed while it runs. The server's own thread serves the socket and
// the terminal; every handset has a thread; the dashboard has the threads of its web server.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "station/journal.h"
#include "station/outbox.h"
#include "station/run_recorder.h"
#include "station/server/line_board.h"
#include "station/server/line_tally.h"
#include "station/server/prompt_board.h"
#include "station/server/run_archive.h"
#include "station/server/served_handset.h"
#include "station/store_sender.h"
#include "station/store_url.h"

struct Dashboard;

struct ServeRoot {
    std::string root;
    std::string web_view;  // the handset's own page (a simulated one's), "" for none
};

struct ServeOptions {
    std::vector<ServeRoot> roots;
    std::string plan_file;  // "" for links and commands only
    std::string store, outbox;
    std::string results_dir;  // default: the user's station state folder's "runs"
    std::string socket_path;  // default: control_socket_default()
    std::string station;      // default: the host's name
    int web_port = -1;        // -1 no dashboard, 0 a free port
    int connect_ms = 10000;   // for an agent to come back during a run
    int store_wait_ms = 30000;
    bool quiet = false;  // no line per event at the terminal
};

// A web view's address as a tile may link it: http://127.0.0.1:PORT/ or http://localhost:PORT/
// (with or without the final slash). true with the address as it is shown; false for anything
// else, which the page must never be made to open.
bool server_check_web_view(const std::string &url, std::string *shown);

class StationServer : public HandsetHost {
  public:
    StationServer();
    ~StationServer() override;

    // Loads the plan, listens on the socket, starts the dashboard, opens the results folder,
    // the journal and the store's outbox and serves the first handsets. 0, or -1 with a
    // message (nothing is left running). HANDSET_ROOT must not be set: the handsets' roots are
    // given.
    int start(const ServeOptions &opt, std::string *error);
    // Serves the socket, and the operator's answers typed at terminal_fd (-1: none), until
    // *stop is set; wake() makes it look at once.
    void run(const std::atomic<bool> *stop, int terminal_fd);
    // Safe in a signal handler.
    void wake();
    // Stops every handset (their runs end after their running exchange, their steps marked
    // "always" still run), then closes the records and waits for the store. 0, or 1 when a
    // record could not be kept (told on standard error).
    int finish();

    // What the socket's clients and the dashboard do. 0 with a message for people, or -1 with
    // the reason.
    int add(const std::string &root, const std::string &web_view, std::string *message);
    // The handset goes once its running exchange is over; `client` (or -1) is told then.
    int remove(const std::string &root, int client, std::string *message);
    int retest(const std::string &root, std::string *message);
    int answer(int prompt, bool yes, const std::string &by, std::string *message);
    // The socket's status answer: the station, its handsets' tiles, the prompts, the figures.
    nlohmann::json status();

    LineBoard &board() { return board_; }
    const RunArchive &archive() const { return archive_; }
    const std::string &socket_path() const { return socket_path_; }
    int dashboard_port() const;

    // HandsetHost
    const Plan *plan() const override { return plan_.steps.empty() ? nullptr : &plan_; }
    const std::string &station() const override { return station_; }
    int connect_ms() const override { return connect_ms_; }
    void tile_changed(const ServedHandset &h) override;
    std::string claim_identity(const ServedHandset &h, const HandsetIdentity &id) override;
    int run_started(const ServedHandset &h, const RunRecord &record) override;
    void step_done(const ServedHandset &h, int run, const RunRecord &record, size_t step) override;
    void run_done(const ServedHandset &h, int run, const RunRecord &record) override;
    PromptAnswer ask(const ServedHandset &h, const RunRecord &record, size_t step, int timeout_ms,
                     const std::atomic<bool> *stop, std::string *by, std::string *why) override;
    void say(const std::string &line) override;

  private:
    struct Client {
        int fd;
        std::string buffer;
        std::chrono::steady_clock::time_point deadline;
    };
    struct Retired {
        std::unique_ptr<ServedHandset> handset;
        int client;  // told when it has gone, or -1
    };
    int open_records(const ServeOptions &opt, std::string *error);
    // A handset that may be served: its root (absolute) and web view as the tile shows them.
    // 0, or -1 with the reason.
    int check_handset(const std::string &given, const std::string &web_view, std::string *root,
                      std::string *shown, std::string *message);
    void handle(int fd, const nlohmann::json &request);
    void handle_command(int fd, const nlohmann::json &request);
    // false when the terminal has closed.
    bool handle_terminal(int fd);
    void accept_client();
    // Reads what a pending client sent; false when it is done with (handed on or dropped).
    bool read_client(Client *c);
    void reap();
    ServedHandset *find(const std::string &root);
    void prompts_changed();
    void publish_stats();

    Plan plan_;
    std::string station_, socket_path_, plan_text_;
    int connect_ms_ = 10000, store_wait_ms_ = 30000;
    bool quiet_ = false;
    int listen_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};

    LineBoard board_;
    std::unique_ptr<LineTally> tally_;
    PromptBoard prompts_;
    RunArchive archive_;
    Journal journal_;
    bool journaled_ = false;
    Outbox *outbox_ = nullptr;
    StoreUrl store_url_;
    std::unique_ptr<StoreSender> sender_;
    RunRecorder recorder_;
    std::atomic<int> runs_{0};
    Dashboard *dashboard_ = nullptr;

    std::mutex handsets_lock_;
    std::vector<std::unique_ptr<ServedHandset>> handsets_;
    std::vector<Retired> retired_;
    bool closing_ = false;  // set once finish() has begun
    int order_ = 0;

    std::mutex claims_lock_;
    std::map<const ServedHandset *, HandsetIdentity> claims_;

    std::mutex say_lock_;
    // Handsets' threads read the tally or the prompts and show them: one at a time, or an
    // older reading could be shown over a newer one.
    std::mutex publish_lock_;
    std::vector<Client> clients_;  // the server's thread only
    std::string terminal_buffer_;
};
