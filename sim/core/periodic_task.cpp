// A service thread that runs a step at a fixed period: see periodic_task.h.
#include "sim/core/periodic_task.h"

#include <chrono>
#include <utility>

SimPeriodicTask::SimPeriodicTask(int period_ms, std::function<void()> step)
    : period_ms_(period_ms), step_(std::move(step)), thread_([this] { run(); }) {}

SimPeriodicTask::~SimPeriodicTask() {
    stop();
}

// Setting the flag under the lock keeps run() from missing the wake-up between its check and its
// sleep. The step must not call this, as a thread cannot join itself.
void SimPeriodicTask::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SimPeriodicTask::run() {
    std::unique_lock<std::mutex> guard(lock_);
    while (!stopping_) {
        guard.unlock();
        step_();
        guard.lock();
        // The period counts from the step's end.
        wake_.wait_for(guard, std::chrono::milliseconds(period_ms_), [this] { return stopping_; });
    }
}
