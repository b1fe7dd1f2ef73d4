// The line as the dashboard shows it: see line_board.h.
#include "station/server/line_board.h"

using nlohmann::json;

namespace {

// Roots removed are remembered this long (in changes), for streams that look rarely.
const size_t kMaxRemoved = 1000;

}  // namespace

// Keeps the line's current state under one lock and lets event streams fetch what is newer than
// the change number they hold. Setters advance the number through this method, which must be
// called with the lock held, and stamp the part they touch. Readers start with a snapshot and its
// number, then call wait_update repeatedly with that number. Only the latest value of a tile is
// kept, so a slow reader skips the values in between.
void LineBoard::changed() {
    seq_++;
    wake_.notify_all();
}

// The info carries no number of its own: a stream gets it with its snapshot, and later updates
// leave it out.
void LineBoard::set_info(json info) {
    std::lock_guard<std::mutex> hold(lock_);
    info_ = std::move(info);
    changed();
}

void LineBoard::set_tile(const std::string &root, json tile) {
    std::lock_guard<std::mutex> hold(lock_);
    // Advances the number first so that the tile is stamped with the new one: from 7 to 8, a
    // reader at 7 then finds 8 > 7. Woken readers still wait for the lock, so they see the tile
    // already stored.
    changed();
    tiles_[root] = {std::move(tile), seq_};
}

void LineBoard::remove_tile(const std::string &root) {
    std::lock_guard<std::mutex> hold(lock_);
    // An unknown root makes no change, so no reader is woken for it.
    if (!tiles_.erase(root)) return;
    changed();
    removed_.push_back({root, seq_});
    if (removed_.size() > kMaxRemoved) removed_.pop_front();
}

void LineBoard::set_prompts(json prompts) {
    std::lock_guard<std::mutex> hold(lock_);
    changed();
    prompts_ = {std::move(prompts), seq_};
}

void LineBoard::add_run(json row) {
    std::lock_guard<std::mutex> hold(lock_);
    changed();
    runs_.push_back({std::move(row), seq_});
    if (runs_.size() > kMaxRuns) runs_.pop_front();
}

void LineBoard::set_stats(json stats) {
    std::lock_guard<std::mutex> hold(lock_);
    changed();
    stats_ = {std::move(stats), seq_};
}

json LineBoard::snapshot(uint64_t *seq) const {
    std::lock_guard<std::mutex> hold(lock_);
    json handsets = json::array(), runs = json::array();
    for (const auto &t : tiles_) handsets.push_back(t.second.value);
    for (const auto &r : runs_) runs.push_back(r.value);
    // Read under the same lock as the parts, so the number fits exactly what is returned.
    if (seq) *seq = seq_;
    // Prompts and figures not yet set are sent as an empty list and an empty object, so the page
    // never gets null for them.
    return {{"info", info_},
            {"handsets", handsets},
            {"prompts", prompts_.value.is_null() ? json::array() : prompts_.value},
            {"runs", runs},
            {"stats", stats_.value.is_null() ? json::object() : stats_.value}};
}

bool LineBoard::wait_update(uint64_t *seq, int timeout_ms, json *update) {
    std::unique_lock<std::mutex> hold(lock_);
    wake_.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                   [&] { return stopping_ || seq_ != *seq; });
    // The stop is tested first, so a stopping board hands out no more updates even if changes are
    // waiting.
    if (stopping_ || seq_ == *seq) return false;
    // A tile changed at 5, 6 and 7 is stamped 7: a reader at 4 gets it once, with its last value.
    const uint64_t since = *seq;
    json u = json::object();
    json handsets = json::array(), removed = json::array(), runs = json::array();
    for (const auto &t : tiles_)
        if (t.second.seq > since) handsets.push_back(t.second.value);
    for (const auto &r : removed_)
        if (r.second > since) removed.push_back(r.first);
    for (const auto &r : runs_)
        if (r.seq > since) runs.push_back(r.value);
    if (!handsets.empty()) u["handsets"] = handsets;
    if (!removed.empty()) u["removed"] = removed;
    if (!runs.empty()) u["runs"] = runs;
    if (prompts_.seq > since) u["prompts"] = prompts_.value;
    if (stats_.seq > since) u["stats"] = stats_.value;
    *seq = seq_;
    *update = u;
    return true;
}

// Nothing here resets the flag, so later waits return at once too.
void LineBoard::stop() {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    wake_.notify_all();
}

bool LineBoard::stopping() const {
    std::lock_guard<std::mutex> hold(lock_);
    return stopping_;
}
