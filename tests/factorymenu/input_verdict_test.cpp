// The key queue's verdict operations: which keys decide, the gate, and posts from a worker
// before and after a wait has emptied the queue.
#include <atomic>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <thread>
#include <vector>

#include "factorymenu/ui/key_queue.h"
#include "tests/support/temp_root.h"

namespace {

class VerdictTest : public testing::Test {
  protected:
    TempRoot root{TempRoot::bare()};  // for the log
    // -100 means that no verdict has arrived yet, so it must differ from every TestResult. It is
    // atomic because the waiter thread writes it while the test polls it.
    std::atomic<int> result{-100};
    std::thread waiter;

    void TearDown() override {
        // A failed assertion can leave the wait running. Destroying a joinable std::thread ends
        // the whole program, so a key that ends the wait is pushed and the thread joined first.
        if (waiter.joinable()) {
            key_queue_push(VERDICT_KEY_NONE);
            waiter.join();
        }
        ui_clear_key_queue();
    }
    // Starts a verdict wait on another thread and returns once it waits for a key.
    void start_wait(const std::atomic<int> *gate) {
        waiter = std::thread([this, gate] { result = ui_wait_verdict_key(gate); });
        // The verdict wait empties the queue as it begins, so a key pushed before this point could
        // be lost. Tests push their keys only after this returns.
        ASSERT_TRUE(wait_until([] { return key_queue_waiters() == 1; }));
    }
    // Joining here also lets the next start_wait() assign a new thread, since assigning over a
    // joinable one would end the program.
    int finish() {
        EXPECT_TRUE(wait_until([this] { return result != -100; }));
        if (waiter.joinable()) waiter.join();
        return result;
    }
};

struct VerdictCase {
    std::vector<int> keys;
    int gate;  // -1: no gate
    TestResult verdict;
};
// With the gate at 0 the menu key is taken without deciding, so the key after it gives the
// verdict; home and back work whatever the gate says.
const VerdictCase kVerdicts[] = {
    {{KEY_BACK}, -1, RESULT_UNTESTED},
    {{KEY_HOMEPAGE}, -1, RESULT_FAIL},
    {{KEY_MENU}, -1, RESULT_PASS},
    {{KEY_VOLUMEDOWN, KEY_VOLUMEUP, KEY_POWER, KEY_UP, KEY_MENU}, -1, RESULT_PASS},  // others
    {{KEY_MENU, KEY_HOMEPAGE}, 0, RESULT_FAIL},  // a closed gate ignores the menu key
    {{KEY_MENU, KEY_BACK}, 0, RESULT_UNTESTED},
    {{KEY_MENU}, 1, RESULT_PASS},
};

TEST_F(VerdictTest, KeysAndGate) {
    for (const VerdictCase &c : kVerdicts) {
        std::atomic<int> gate{c.gate};
        // Without this reset finish() would see the verdict of the previous case and return before
        // the new one has arrived.
        result = -100;
        start_wait(c.gate < 0 ? nullptr : &gate);
        for (int k : c.keys) key_queue_push(k);
        EXPECT_EQ(finish(), c.verdict) << testing::PrintToString(c.keys) << " gate " << c.gate;
        EXPECT_EQ(key_queue_count(), 0);
    }
}

TEST_F(VerdictTest, GateOpenedByAWorkerWhileWaiting) {
    std::atomic<int> gate{0};
    start_wait(&gate);
    key_queue_push(KEY_MENU);
    // The first menu key must be taken while the gate is still 0. If the gate opened sooner, that
    // key could pass by itself and the refusal would go untested.
    ASSERT_TRUE(wait_until([] { return key_queue_waiters() == 1 && key_queue_count() == 0; }));
    gate = 1;
    key_queue_push(KEY_MENU);
    EXPECT_EQ(finish(), RESULT_PASS);
}

TEST_F(VerdictTest, PostBeforeTheWaitIsDroppedPostAfterDecides) {
    ui_post_verdict_key(RESULT_PASS);  // before the wait: emptied by it
    start_wait(nullptr);
    EXPECT_EQ(key_queue_count(), 0);
    ui_post_verdict_key(RESULT_FAIL);
    EXPECT_EQ(finish(), RESULT_FAIL);

    // A posted result travels as the key code that stands for it; a value that is no verdict, such
    // as 7, becomes the back key.
    struct {
        TestResult posted;
        int code;
    } posts[] = {{RESULT_FAIL, KEY_HOMEPAGE},
                 {RESULT_PASS, KEY_MENU},
                 {RESULT_UNTESTED, KEY_BACK},
                 {7, KEY_BACK}};
    for (auto p : posts) {
        ui_post_verdict_key(p.posted);
        EXPECT_EQ(ui_wait_key(), p.code);
    }
    EXPECT_NE(root.log().find("D/FACTORY"), std::string::npos);
    EXPECT_NE(root.log().find("[ui_wait_key]: key=158"), std::string::npos) << root.log();
}

TEST_F(VerdictTest, PostIntoAFullQueueIsDropped) {
    // The post has no return value to check, so the unchanged count is what shows that it neither
    // grew the queue nor blocked.
    for (int i = 0; i < KEY_QUEUE_SIZE; i++) key_queue_push(1);
    ui_post_verdict_key(RESULT_PASS);
    EXPECT_EQ(key_queue_count(), KEY_QUEUE_SIZE);
    ui_clear_key_queue();
    EXPECT_EQ(key_queue_count(), 0);
}

TEST_F(VerdictTest, ConcurrentProducersLoseNothingBelowTheLimit) {
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; t++)
        producers.emplace_back([] {
            for (int i = 0; i < 50; i++) ui_post_verdict_key(RESULT_PASS);
        });
    int taken = 0;
    // Four producers post 50 codes each, so exactly 200 are taken, while the producers may still
    // be running. Keep the total within KEY_QUEUE_SIZE if it is changed: a full queue drops posts,
    // and this loop would then wait for a code that never comes.
    for (; taken < 200; taken++) EXPECT_EQ(ui_wait_key(), KEY_MENU);
    for (auto &p : producers) p.join();
    EXPECT_EQ(key_queue_count(), 0);
}

}  // namespace
