// The real factorymenu in a served simulated handset, driven only by keys: the whole-phone
// test runs the interactive items in table order (each answered with keys until it ends,
// whatever the item is), then shows the memory card, SIM card, Wi-Fi and Bluetooth verdicts
// that the getters give, stores them by the storing rule, and the report shows what was
// stored.
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "factorymenu/core/tables.h"
#include "factorymenu/results/engtest_db.h"
#include "sim/sim.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

const char *const kBackgroundKeys[] = {"TEST_SDCARD", "TEST_SIMCARD", "TEST_WIFI", "TEST_BT"};
// Answers for an item: the pass key first; the six keys of the key test; back last, which
// ends any item that refuses a pass.
const char *const kAnswerKeys[] = {"menu", "volumedown", "volumeup", "power", "home", "back"};
// Longer than an item shows the verdict its worker reached before it returns (a second).
constexpr int kQuietMs = 1500;

class WholePhoneE2e : public ::testing::Test {
  protected:
    std::unique_ptr<TempRoot> root;
    SimServer *server = nullptr;
    std::unique_ptr<ChildProcess> menu;

    // `stored` verdicts are in the database before the program starts.
    void start(const char *scenario, const std::vector<std::pair<const char *, int>> &stored = {}) {
        root.reset(new TempRoot(scenario));
        ensure_productinfo(*root);
        if (!stored.empty()) {
            ASSERT_EQ(eng_sqlite_create(), 0);
        }
        for (const auto &s : stored) {
            ASSERT_EQ(eng_sql_factorytest_set(s.first, s.second, index_of(s.first)), 0);
        }
        std::string error;
        server = sim_serve_start(root->path(), &error);
        ASSERT_NE(server, nullptr) << error;
        menu.reset(new ChildProcess({FACTORYMENU_BIN}, {"HANDSET_ROOT=" + root->path()}));
        // The getters of Wi-Fi and Bluetooth report what the start-up's background run found.
        ASSERT_TRUE(root->wait_for_log("==== eng_bt_wifi_end ====", 30000))
            << root->log() << menu->errors();
        ASSERT_TRUE(wait_until([&] { return highlighted(0); }));
    }
    void TearDown() override {
        menu.reset();
        if (server) sim_serve_stop(server);
    }

    void key(const char *name) {
        std::string error;
        ASSERT_EQ(sim_key(root->path(), name, &error), 0) << error;
    }
    bool highlighted(int row) {
        long width = fb_sidecar(*root, "xres");
        return screen_pixel(*root, (int)width - 3, (2 + row) * 35 + 10) == kHighlight;
    }
    static int index_of(const char *key) {
        static const int kIndexes[] = {ITEM_SDCARD, ITEM_SIMCARD, ITEM_WIFI, ITEM_BT};
        for (int i = 0; i < 4; i++)
            if (strcmp(kBackgroundKeys[i], key) == 0) return kIndexes[i];
        return -1;
    }
    int results() { return count_of(root->log(), "[auto_all_test] result="); }
    int keys_taken() { return count_of(root->log(), "[ui_wait_key]: key="); }

    // Returns once the item has ended, or has taken no key for kQuietMs. A span without keys,
    // not the wait for an event: it is not stretched for slow builds.
    template <typename Ended>
    void settle(Ended ended) {
        using Clock = std::chrono::steady_clock;
        int last = keys_taken();
        auto quiet_since = Clock::now();
        while (!ended() && Clock::now() - quiet_since < std::chrono::milliseconds(kQuietMs)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (keys_taken() != last) {
                last = keys_taken();
                quiet_since = Clock::now();
            }
        }
    }

    // Runs the whole-phone test from the root menu (on its first row) up to its result screen.
    void run_whole_phone_test() {
        int before = results();
        int getters = count_of(root->log(), "[auto_all_test] TEST_BT: result=");
        size_t log_start = root->log().size();
        key("power");
        for (int item = 0; item < ITEM_SDCARD; item++) {  // the interactive items come first
            SCOPED_TRACE(item);
            ASSERT_TRUE(root->wait_for_log("Do, id=" + std::to_string(item)));
            for (int k = 0; results() < before + item + 1; k++) {
                ASSERT_LT(k, 60) << "item " << item << " does not end\n" << root->log();
                const char *answer = kAnswerKeys[k % 6];
                int taken = keys_taken();
                key(answer);
                auto ended = [&] { return results() >= before + item + 1; };
                // Once the item took a verdict key it may end only a while later (when its
                // worker finishes a round): a key pressed meanwhile would be left for the result
                // screen.
                bool verdict =
                    !strcmp(answer, "menu") || !strcmp(answer, "home") || !strcmp(answer, "back");
                if (wait_until([&] { return ended() || keys_taken() > taken; }, 300) && verdict)
                    wait_until(ended, 2000);
                // So may an item whose worker decides by itself (and shows the verdict for a
                // second) while the keys go on: the next key waits until the item has taken
                // none for longer than that.
                settle(ended);
            }
        }
        ASSERT_TRUE(wait_until([&] {
            return count_of(root->log(), "[auto_all_test] TEST_BT: result=") > getters;
        })) << root->log();
        // Interactive items in table order, the four others skipped, the getters in their order.
        std::string log = root->log().substr(log_start);
        size_t at = 0;
        for (int i = 0; i < TEST_ITEM_COUNT; i++) {
            std::string line = (i >= ITEM_SDCARD ? "break, id=" : "Do, id=") + std::to_string(i);
            at = log.find(line, at);
            ASSERT_NE(at, std::string::npos) << line << "\n" << log;
        }
        for (const char *k : kBackgroundKeys) {
            at = log.find(std::string("[auto_all_test] ") + k + ": result=", at);
            ASSERT_NE(at, std::string::npos) << k << "\n" << log;
        }
    }
    // The result screen's four lines, rows 3 to 6: 'g' green, 'r' red.
    std::string result_colours() {
        std::string out;
        for (int row = 3; row <= 6; row++) {
            int green = row_pixels(*root, row, kGreen), red = row_pixels(*root, row, kRed);
            out += green > 0 && red == 0 ? 'g' : red > 0 && green == 0 ? 'r' : '?';
        }
        return out;
    }
    std::string stored(const char *key) {
        for (const DbRow &r : db_rows(*root))
            if (r.name == key) return r.value;
        return "";
    }
    int writes(const char *key) {
        return count_of(root->log(), std::string("eng_sql_factorytest_set: name=") + key + ";");
    }
};

TEST_F(WholePhoneE2e, HealthyHandsetPassesAllFourAndTheReportShowsThem) {
    start("default");
    run_whole_phone_test();
    EXPECT_TRUE(wait_until([&] { return result_colours() == "gggg"; })) << result_colours();
    EXPECT_EQ(row_pixels(*root, 7, kGreen) + row_pixels(*root, 7, kRed), 0);
    for (const char *k : kBackgroundKeys) EXPECT_EQ(stored(k), "2") << k;
    std::string screenshot = root->host("/whole_phone.png"), error;
    EXPECT_EQ(sim_screenshot(root->path(), screenshot, &error), 0) << error;

    // Any key leaves the result screen; the report (root row 2) shows the four as passed.
    key("volumeup");
    ASSERT_TRUE(wait_until([&] { return highlighted(0); }));
    key("volumedown");
    ASSERT_TRUE(wait_until([&] { return highlighted(1); }));
    key("volumedown");
    ASSERT_TRUE(wait_until([&] { return highlighted(2); }));
    key("power");
    ASSERT_TRUE(root->wait_for_log("<14>-TEST_WIFI,2"));
    for (int i = ITEM_SDCARD; i < TEST_ITEM_COUNT; i++)
        EXPECT_TRUE(wait_until([&] { return row_pixels(*root, 2 + i, kGreen) > 0; })) << i;
}

TEST_F(WholePhoneE2e, WithoutCardDevicesAndAccessPointsThreeLinesAreRed) {
    // A fail already stored is shown again but not written again; a fail after a pass is.
    start("no_card_no_radio", {{"TEST_SDCARD", 1}, {"TEST_WIFI", 2}});
    int sdcard_writes = writes("TEST_SDCARD"), wifi_writes = writes("TEST_WIFI");
    run_whole_phone_test();
    // Memory card, SIM card (present in this handset), Wi-Fi, Bluetooth.
    EXPECT_TRUE(wait_until([&] { return result_colours() == "rgrr"; })) << result_colours();
    EXPECT_EQ(stored("TEST_SDCARD"), "1");
    EXPECT_EQ(stored("TEST_SIMCARD"), "2");
    EXPECT_EQ(stored("TEST_WIFI"), "1");
    EXPECT_EQ(stored("TEST_BT"), "1");
    EXPECT_EQ(writes("TEST_SDCARD"), sdcard_writes);
    EXPECT_EQ(writes("TEST_WIFI"), wifi_writes + 1);
}

}  // namespace
