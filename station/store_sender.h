// Sends an outbox to its results store from a thread of its own, so that a run never waits
// for the store: at once when records come, and again every retry interval while the store is
// away. The store's link is kept between sends and made again after a failure.
//
// It tells what happens to the store (away, back) through `report`, with the store named by
// its masked URL; it may be called from the sender's thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "station/outbox.h"
#include "station/results_store.h"

class StoreSender {
  public:
    using Report = void (*)(void *ctx, const std::string &line);

    StoreSender(Outbox *outbox, const StoreUrl &url, Report report = nullptr, void *ctx = nullptr,
                int retry_ms = 1000);
    ~StoreSender();
    StoreSender(const StoreSender &) = delete;
    StoreSender &operator=(const StoreSender &) = delete;

    // New records are waiting.
    void poke();
    // Waits until the outbox is empty, or timeout_ms has passed: the records still waiting.
    long drain(int timeout_ms);
    // drain, and when records are left, says on stderr where they wait and how they go on.
    long drain_and_tell(int timeout_ms);
    // The store's last failure ("" while it answers).
    std::string last_error();

  private:
    void loop();
    // One attempt: true when everything waiting was sent.
    bool send_all();

    Outbox *outbox_;
    StoreUrl url_;
    Report report_;
    void *ctx_;
    int retry_ms_;
    ResultsStore *store_ = nullptr;  // the sender's thread only
    std::mutex lock_;
    std::condition_variable wake_, sent_;
    bool poked_ = true, stop_ = false, away_ = false, idle_ = false;
    std::string error_;
    std::thread thread_;
};
