// The operators' questions: see prompt_board.h.
#include "station/server/prompt_board.h"

#include <algorithm>

using Clock = std::chrono::steady_clock;

// Lets a handset's thread put a question to the operators and block until it is answered, stopped
// or out of time. ask() adds a pending entry, waits on a condition variable shared by all
// questions, and removes its own entry at the end; answer() marks the entry and wakes the waiters.
// The changed_ callback runs after the entry appears and after it goes, both times without the
// lock, so it may call list(). *by is set only when an answer came.
PromptAnswer PromptBoard::ask(const PromptQuestion &q, int timeout_ms,
                              const std::atomic<bool> *stop, std::string *by,
                              const std::function<void(int id)> &shown) {
    int id;
    {
        std::lock_guard<std::mutex> hold(lock_);
        id = next_id_++;
        Pending p;
        p.id = id;
        p.q = q;
        p.deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        pending_.push_back(p);
    }
    if (changed_) changed_();
    if (shown) shown(id);
    PromptAnswer result;
    {
        std::unique_lock<std::mutex> hold(lock_);
        // Looked up again on each pass: the wait releases the lock, and other questions added or
        // erased meanwhile can invalidate an iterator.
        auto mine = [&] {
            return std::find_if(pending_.begin(), pending_.end(),
                                [id](const Pending &p) { return p.id == id; });
        };
        for (;;) {
            auto p = mine();
            // Tested before the stop and the deadline, so an answer that arrived in time counts
            // even if this thread wakes late.
            if (p->answered) {
                result = p->yes ? PROMPT_YES : PROMPT_NO;
                *by = p->by;
                break;
            }
            if (stop && stop->load()) {
                result = PROMPT_INTERRUPTED;
                break;
            }
            if (Clock::now() >= p->deadline) {
                result = PROMPT_NO_ANSWER;
                break;
            }
            // A stop is a flag of the run, not of this board: looked at every tenth of a second.
            answered_.wait_until(
                hold, std::min(p->deadline, Clock::now() + std::chrono::milliseconds(100)));
        }
        // The entry is still there, since only the ask() that added it removes it.
        pending_.erase(mine());
    }
    if (changed_) changed_();
    return result;
}

int PromptBoard::answer(int id, bool yes, const std::string &by, std::string *error) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto &p : pending_) {
            // The first answer wins: an answered entry may stay listed until its asker wakes, and
            // a second answer to it gets the error below.
            if (p.id != id || p.answered) continue;
            p.answered = true;
            p.yes = yes;
            p.by = by;
            // Wakes all, because the askers share one condition variable and waking a single one
            // might pick the wrong question.
            answered_.notify_all();
            return 0;
        }
    }
    if (error) *error = "no prompt " + std::to_string(id) + " waits for an answer";
    return -1;
}

nlohmann::json PromptBoard::list() const {
    nlohmann::json out = nlohmann::json::array();
    std::lock_guard<std::mutex> hold(lock_);
    auto now = Clock::now();
    for (const auto &p : pending_) {
        // Answered already, though its asker has not yet removed it.
        if (p.answered) continue;
        // Can be negative when the deadline has passed but the asker has not woken; it is then
        // shown as 0. 12500 ms become 12.5 seconds.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(p.deadline - now);
        out.push_back({{"id", p.id},
                       {"root", p.q.root},
                       {"handset", p.q.handset},
                       {"step", p.q.step + 1},
                       {"step_name", p.q.step_name},
                       {"text", p.q.text},
                       {"seconds_left", std::max<long long>(0, left.count()) / 1000.0}});
    }
    return out;
}

// Gives an id only when exactly one question waits; none or several give 0, so an answer without
// an id is never matched to a guess.
int PromptBoard::only() const {
    std::lock_guard<std::mutex> hold(lock_);
    int found = 0, count = 0;
    for (const auto &p : pending_)
        if (!p.answered) {
            found = p.id;
            count++;
        }
    return count == 1 ? found : 0;
}
