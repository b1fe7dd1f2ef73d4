// The outbox's sender: see store_sender.h.
#include "station/store_sender.h"

#include <chrono>
#include <cstdio>

// Runs one background thread that empties the outbox in passes, while callers signal it and wait
// for it through flags kept under lock_. poke sets poked_ and clears idle_; loop takes poked_,
// calls send_all without the lock, and sets idle_ only after a pass that left the outbox empty
// with no new poke. drain waits for that flag. The destructor joins the thread before it closes
// store_, because send_all uses that link without a lock.
StoreSender::StoreSender(Outbox *outbox, const StoreUrl &url, Report report, void *ctx,
                         int retry_ms)
    : outbox_(outbox), url_(url), report_(report), ctx_(ctx), retry_ms_(retry_ms) {
    thread_ = std::thread([this] { loop(); });
}

StoreSender::~StoreSender() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    results_store_close(store_);
}

void StoreSender::poke() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        poked_ = true;
        idle_ = false;
    }
    wake_.notify_all();
}

long StoreSender::drain(int timeout_ms) {
    poke();
    std::unique_lock<std::mutex> hold(lock_);
    sent_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [this] { return idle_; });
    hold.unlock();
    // Counted afresh instead of read from idle_, so a wait that timed out still gives what is left
    // now.
    return outbox_pending(outbox_);
}

long StoreSender::drain_and_tell(int timeout_ms) {
    const long left = drain(timeout_ms);
    if (left == 0) return 0;
    const std::string why = last_error();
    fprintf(stderr,
            "station: %s records wait in the outbox %s for the results store %s%s; they go with "
            "the next run, or with `station outbox --store URL`\n",
            left < 0 ? "its" : std::to_string(left).c_str(), outbox_file(outbox_).c_str(),
            url_.shown.c_str(), why.empty() ? "" : (" (" + why + ")").c_str());
    return left;
}

std::string StoreSender::last_error() {
    std::lock_guard<std::mutex> hold(lock_);
    return error_;
}

bool StoreSender::send_all() {
    std::string error;
    if (!store_ && results_store_open(url_, &store_, &error) != 0) store_ = nullptr;
    long sent = store_ ? outbox_send(outbox_, store_, &error) : -1;
    if (sent < 0 && store_) {
        // The link may be gone with the server: the next attempt makes a new one.
        results_store_close(store_);
        store_ = nullptr;
    }
    bool was_away;
    {
        std::lock_guard<std::mutex> hold(lock_);
        was_away = away_;
        away_ = sent < 0;
        error_ = sent < 0 ? error : "";
    }
    // Only a change is reported: three failures in a row give one line. lock_ is free here, so the
    // callback may call last_error().
    if (report_ && sent < 0 && !was_away)
        report_(ctx_, "results store away (" + error + "): its records wait in the outbox " +
                          outbox_file(outbox_));
    if (report_ && sent >= 0 && was_away)
        report_(ctx_, "results store " + url_.shown + " is back: the outbox is sent");
    return sent >= 0 && outbox_pending(outbox_) == 0;
}

void StoreSender::loop() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!stop_) {
        if (!poked_) {
            // Away: try again after the retry interval even when nothing new came.
            wake_.wait_for(hold, std::chrono::milliseconds(retry_ms_),
                           [this] { return poked_ || stop_; });
            if (stop_) break;
            if (!poked_ && !away_) continue;
        }
        // Cleared before the pass, not after it: a poke that lands during send_all stays set and
        // brings another pass at once.
        poked_ = false;
        hold.unlock();
        bool done = send_all();
        hold.lock();
        if (done && !poked_) {
            idle_ = true;
            sent_.notify_all();
        }
    }
}
