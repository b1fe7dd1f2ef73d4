// The web view's workers: a task queue for cpp-httplib that grows with the open connections.
//
// cpp-httplib serves each connection on one worker from start to end, and an event stream
// lasts as long as its page is open. A fixed pool of workers is therefore used up by a few
// open pages, after which keys, settings and screenshots wait in the queue until a page goes.
// This queue keeps a few workers at all times and starts another whenever a connection finds
// none idle, up to a limit well above the event streams the web view takes (web_view.h);
// workers beyond the few end after a short idle time.
#pragma once

#if SIM_WEB_VIEW

#include <condition_variable>
#include <deque>
#include <functional>
#include <httplib.h>
#include <mutex>
#include <thread>
#include <vector>

class WebTaskQueue : public httplib::TaskQueue {
  public:
    WebTaskQueue(size_t kept, size_t most);
    ~WebTaskQueue() override;
    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

  private:
    void work(bool kept);

    const size_t kept_, most_;
    std::mutex lock_;
    std::condition_variable wake_, ended_;
    std::deque<std::function<void()>> jobs_;
    size_t workers_ = 0, idle_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> kept_threads_;
};

#endif  // SIM_WEB_VIEW
