// The operators' questions of a station server: every prompt that a running plan asks, each with
// a number of its own, until it is answered (on the dashboard, at the server's terminal, or by
// `station answer`), its time runs out, or its run is stopped. The handset's thread waits in
// ask(); the answers come from other threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "station/plan_runner.h"

struct PromptQuestion {
    std::string root;     // the handset's root
    std::string handset;  // the handset for people
    size_t step = 0;      // from 0
    std::string step_name;
    std::string text;
};

class PromptBoard {
  public:
    // `changed` is called, without the board's lock, whenever a prompt comes or goes.
    explicit PromptBoard(std::function<void()> changed = nullptr) : changed_(std::move(changed)) {}

    // Shows the question and waits up to timeout_ms for its answer, or until *stop is set.
    // `shown` (may be empty) is told the question's number before the wait, for the terminal.
    PromptAnswer ask(const PromptQuestion &q, int timeout_ms, const std::atomic<bool> *stop,
                     std::string *by, const std::function<void(int id)> &shown = nullptr);
    // The answer to prompt `id`, from `by` ("dashboard", "terminal", "station answer"). 0, or
    // -1 with a message when no such prompt waits.
    int answer(int id, bool yes, const std::string &by, std::string *error);
    // The prompts waiting, oldest first: id, root, handset, step, text, seconds left.
    nlohmann::json list() const;
    // The number of the only prompt waiting, or 0 when none or several wait.
    int only() const;

  private:
    struct Pending {
        int id;
        PromptQuestion q;
        std::chrono::steady_clock::time_point deadline;
        bool answered = false, yes = false;
        std::string by;
    };
    std::function<void()> changed_;
    mutable std::mutex lock_;
    std::condition_variable answered_;
    std::vector<Pending> pending_;
    int next_id_ = 1;
};
