// The screen and the operator of a test item's test: the screen started as the program starts
// it and ended again before the root goes, and an item run on a thread of its own while the
// test gives its keys, as the operator would.
#pragma once

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <linux/input.h>

#include "factorymenu/ui/key_queue.h"
#include "factorymenu/ui/ui.h"
#include "factorymenu/ui/verdict.h"
#include "tests/support/temp_root.h"

// ui_init for the life of the object, from a fresh screen (no menu notice, the text layer
// hidden, no keys queued); ui_exit at its end, so nothing of it (the input thread on this
// root's devices, the framebuffer) reaches the next test. Declare it after the root.
class UiSession {
  public:
    UiSession() {
        ui_set_menu_notice(nullptr);
        ui_set_text_visible(0);
        ui_clear_key_queue();
        ui_init();
    }
    ~UiSession() { ui_exit(); }
    UiSession(const UiSession &) = delete;
    UiSession &operator=(const UiSession &) = delete;
};

// A test item (or any entry that waits for keys) running on its own thread.
class ItemRun {
  public:
    explicit ItemRun(TestResult (*item)()) : run_(std::async(std::launch::async, item)) {}
    // A run that a failed assertion left behind is ended with the keys that end any item
    // (the verdict keys, and the others the key test waits for), so the test fails instead of
    // hanging.
    ~ItemRun() {
        static const int kEnding[] = {VERDICT_KEY_NONE, VERDICT_KEY_FAIL, VERDICT_KEY_PASS,
                                      KEY_VOLUMEDOWN,   KEY_VOLUMEUP,     KEY_POWER};
        for (int i = 0; run_.valid() && !done(); i++) {
            if (key_queue_count() == 0) key_queue_push(kEnding[i % 6]);
            run_.wait_for(std::chrono::milliseconds(20));
        }
    }
    ItemRun(ItemRun &&) = default;
    ItemRun(const ItemRun &) = delete;
    ItemRun &operator=(const ItemRun &) = delete;

    // Whether the item waits for a key with none queued (it has taken every key given).
    bool waits_for_key(int timeout_ms = 5000) const {
        return wait_until([] { return key_queue_waiters() == 1 && key_queue_count() == 0; },
                          timeout_ms);
    }
    // Whether the item has ended, now.
    bool done() const {
        return run_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    // Whether the item ends within the time limit.
    bool ends(int timeout_ms = 5000) const {
        return run_.wait_for(std::chrono::milliseconds(test_timeout_ms(timeout_ms))) ==
               std::future_status::ready;
    }
    // What the item returned once it has ended; -1 (and the test fails) when it does not end
    // within the time limit.
    TestResult result(int timeout_ms = 5000) {
        if (!ends(timeout_ms)) {
            ADD_FAILURE() << "the item did not end";
            return -1;
        }
        return run_.get();
    }
    // The operator's answer: once the item waits for a key, gives it `key` and returns what
    // it returned; -1 (and the test fails) when it never waits or does not end.
    TestResult answer(int key, int timeout_ms = 5000) {
        if (!waits_for_key()) {
            ADD_FAILURE() << "the item does not wait for a key";
            return -1;
        }
        key_queue_push(key);
        return result(timeout_ms);
    }

  private:
    std::future<TestResult> run_;
};

// Runs an item until it waits for the operator, checks `during`, then answers with `key`.
template <typename During>
TestResult run_with_key(TestResult (*item)(), int key, During during) {
    ItemRun run(item);
    EXPECT_TRUE(run.waits_for_key());
    during();
    return run.answer(key);
}
