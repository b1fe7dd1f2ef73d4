// A service thread of the simulated hardware that follows the root: it runs one step at once
// and then every `period_ms`, until it is stopped. A stop wakes it at once and returns when the
// step under way has ended, so the services stop within a step, not a period.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class SimPeriodicTask {
  public:
    SimPeriodicTask(int period_ms, std::function<void()> step);
    ~SimPeriodicTask();  // stops
    SimPeriodicTask(const SimPeriodicTask &) = delete;
    SimPeriodicTask &operator=(const SimPeriodicTask &) = delete;

    // Ends the thread; no step runs after it returns. Safe to call more than once.
    void stop();

  private:
    void run();

    const int period_ms_;
    const std::function<void()> step_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;  // under lock_
    std::thread thread_;
};
