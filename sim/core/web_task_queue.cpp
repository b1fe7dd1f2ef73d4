// The web view's growing task queue (see web_task_queue.h).
#include "sim/core/web_task_queue.h"

#if SIM_WEB_VIEW

#include <chrono>

namespace {

constexpr int kExtraIdleMs = 5000;  // how long a worker beyond the kept ones waits for work

}  // namespace

WebTaskQueue::WebTaskQueue(size_t kept, size_t most)
    : kept_(kept), most_(most < kept ? kept : most) {
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < kept_; i++) {
        workers_++;
        kept_threads_.emplace_back([this] { work(true); });
    }
}

WebTaskQueue::~WebTaskQueue() {
    shutdown();
}

void WebTaskQueue::enqueue(std::function<void()> fn) {
    std::lock_guard<std::mutex> guard(lock_);
    jobs_.push_back(std::move(fn));
    // Extra workers are detached: shutdown() waits for their count to reach the kept ones.
    if (idle_ < jobs_.size() && workers_ < most_) {
        workers_++;
        std::thread([this] { work(false); }).detach();
    }
    wake_.notify_one();
}

void WebTaskQueue::shutdown() {
    {
        std::unique_lock<std::mutex> guard(lock_);
        if (stopping_ && kept_threads_.empty()) return;
        stopping_ = true;
        wake_.notify_all();
        ended_.wait(guard, [this] { return workers_ == kept_threads_.size(); });
    }
    for (auto &t : kept_threads_) t.join();
    kept_threads_.clear();
}

void WebTaskQueue::work(bool kept) {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        idle_++;
        bool got = true;
        if (kept) {
            wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
        } else {
            got = wake_.wait_for(guard, std::chrono::milliseconds(kExtraIdleMs),
                                 [this] { return stopping_ || !jobs_.empty(); });
        }
        idle_--;
        // Queued connections are still served when stopping, as the library's own pool does.
        if (jobs_.empty() && (stopping_ || !got)) break;
        std::function<void()> fn = std::move(jobs_.front());
        jobs_.pop_front();
        guard.unlock();
        fn();
        guard.lock();
    }
    if (!kept) {
        workers_--;
        ended_.notify_all();
    }
}

#endif  // SIM_WEB_VIEW
