// The key queue: see key_queue.h. One mutex guards the entries and the count; the condition
// variable wakes the main thread's ui_wait_key. A full queue drops further codes silently.
#include "factorymenu/ui/key_queue.h"

#include <condition_variable>
#include <mutex>

#include "factorymenu/factory_log.h"

namespace {

// Codes are appended at the tail under the lock, and ui_wait_key blocks until it can take the one
// at the head. Verdicts travel the same path: ui_post_verdict_key turns a result into a key code,
// and the verdict waits turn that code back into a result, so a worker's verdict and an operator's
// key press look alike.
struct KeyQueue {
    std::mutex lock;
    std::condition_variable ready;
    int codes[KEY_QUEUE_SIZE];
    int count = 0;
    int waiters = 0;
};

KeyQueue s_queue;

// Appends under the held lock; false when there is no room.
bool append_locked(int code) {
    if (s_queue.count >= KEY_QUEUE_SIZE) return false;
    s_queue.codes[s_queue.count++] = code;
    s_queue.ready.notify_one();
    return true;
}

}  // namespace

int key_queue_push(int code) {
    std::lock_guard<std::mutex> guard(s_queue.lock);
    return append_locked(code) ? 0 : -1;
}

int key_queue_count() {
    std::lock_guard<std::mutex> guard(s_queue.lock);
    return s_queue.count;
}

int key_queue_waiters() {
    std::lock_guard<std::mutex> guard(s_queue.lock);
    return s_queue.waiters;
}

int ui_wait_key() {
    int code;
    {
        std::unique_lock<std::mutex> guard(s_queue.lock);
        // Counted under the lock that wait() releases only on blocking, so whoever reads 1 here
        // knows a later push will reach the waiter.
        s_queue.waiters++;
        s_queue.ready.wait(guard, [] { return s_queue.count > 0; });
        s_queue.waiters--;
        code = s_queue.codes[0];
        s_queue.count--;
        // count is already lowered, so with three codes queued i runs 0 to 1 and the last read is
        // codes[2]; a full queue reads no further than codes[255].
        for (int i = 0; i < s_queue.count; i++) s_queue.codes[i] = s_queue.codes[i + 1];
    }
    LOGD("[%s]: key=%d\n\n", "ui_wait_key", code);
    return code;
}

void ui_clear_key_queue() {
    std::lock_guard<std::mutex> guard(s_queue.lock);
    s_queue.count = 0;
}

void ui_post_verdict_key(TestResult result) {
    int code = result == RESULT_FAIL   ? VERDICT_KEY_FAIL
               : result == RESULT_PASS ? VERDICT_KEY_PASS
                                       : VERDICT_KEY_NONE;
    key_queue_push(code);
}

TestResult ui_wait_verdict_key(const std::atomic<int> *gate) {
    ui_clear_key_queue();
    return ui_wait_queued_verdict_key(gate);
}

TestResult ui_wait_queued_verdict_key(const std::atomic<int> *gate) {
    for (;;) {
        switch (ui_wait_key()) {
            case VERDICT_KEY_NONE:
                return RESULT_UNTESTED;
            case VERDICT_KEY_FAIL:
                return RESULT_FAIL;
            case VERDICT_KEY_PASS:
                // A menu key refused by the gate is already off the queue, so pass needs a fresh
                // one once the gate is nonzero.
                if (!gate || gate->load() != 0) return RESULT_PASS;
                break;
            default:
                break;
        }
    }
}
