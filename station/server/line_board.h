// The line as the dashboard shows it: a tile per handset, the operators' prompts waiting, the
// last runs and the session's figures. Every change gets the next number, and each part keeps
// the number of the change that last touched it, so an event stream sends only what changed
// since it last looked, however many changes came in between (a hundred handsets each
// reporting every step would otherwise flood a page).
//
// Safe from any thread; the handsets' threads change it, the dashboard's threads read it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

class LineBoard {
  public:
    // What stays for the session: the station, the plan and its steps' names.
    void set_info(nlohmann::json info);
    void set_tile(const std::string &root, nlohmann::json tile);
    void remove_tile(const std::string &root);
    void set_prompts(nlohmann::json prompts);
    // A finished run's row of the table (the newest few are kept).
    void add_run(nlohmann::json row);
    void set_stats(nlohmann::json stats);

    // Everything: {"info", "handsets", "prompts", "runs", "stats"}, as of change *seq.
    nlohmann::json snapshot(uint64_t *seq) const;
    // Waits up to timeout_ms for a change after *seq. true with what changed since in *update
    // ("handsets": the changed tiles, "removed": roots, "prompts", "runs": new rows, "stats")
    // and *seq moved on; false when nothing changed or the board stops.
    bool wait_update(uint64_t *seq, int timeout_ms, nlohmann::json *update);
    // Wakes every waiter for good (the server ends).
    void stop();
    bool stopping() const;

    static const size_t kMaxRuns = 200;

  private:
    struct Part {
        nlohmann::json value;
        uint64_t seq = 0;
    };
    void changed();  // under the lock

    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    uint64_t seq_ = 0;
    nlohmann::json info_ = nlohmann::json::object();
    std::map<std::string, Part> tiles_;
    std::deque<std::pair<std::string, uint64_t>> removed_;
    Part prompts_, stats_;
    std::deque<Part> runs_;
};
