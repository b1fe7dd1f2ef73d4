// The key queue: one first-in-first-out queue of Linux key codes (256 entries) that the input
// thread and the test items' workers fill and the main thread empties. Guarded by its own
// mutex; a condition variable wakes the waiter.
#pragma once

#include <atomic>
#include <linux/input.h>

#include "factorymenu/ui/verdict.h"

enum : int {
    KEY_QUEUE_SIZE = 256,
    VERDICT_KEY_PASS = KEY_MENU,
    VERDICT_KEY_FAIL = KEY_HOMEPAGE,
    VERDICT_KEY_NONE = KEY_BACK,
};

// Blocks until a code is queued, removes the oldest and returns it.
int ui_wait_key();
void ui_clear_key_queue();
// Queues the key of a verdict (home for fail, menu for pass, back otherwise) if there is room.
void ui_post_verdict_key(TestResult result);
// Empties the queue, then waits for a deciding key: back gives 0, home 1, menu 2; other codes
// are ignored, and so is menu while a gate is given and reads 0.
TestResult ui_wait_verdict_key(const std::atomic<int> *gate);
// The same wait without emptying the queue first: for items that empty it themselves before
// they start a worker that may post its verdict at once.
TestResult ui_wait_queued_verdict_key(const std::atomic<int> *gate);

// Appends a code if the queue has room and wakes the waiter: 0, or -1 when full.
int key_queue_push(int code);
// The codes queued now, and the threads blocked in ui_wait_key (for tests that must post a
// key only once a wait has begun).
int key_queue_count();
int key_queue_waiters();
