// The real factorymenu in a served two-channel handset: the modem start-up sequence as the
// simulated modem heard it, the SIM item judging itself from the single-item menu with the
// verdict stored, and the faults of a real modem line that must never pass a slot without a
// card (late answers, unsolicited reports, echo, NUL bytes, overlong lines) nor keep the
// operator waiting on a silent modem.
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "factorymenu/core/tables.h"
#include "sim/sim.h"
#include "tests/factorymenu/core_test_util.h"
#include "tests/factorymenu/modem_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

constexpr int kSimRow = ITEM_SIMCARD;  // also the single-item menu row of the SIM card test

class ModemE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ensure_productinfo(root);
        std::string error;
        server = sim_serve_start(root.path(), &error);
        ASSERT_NE(server, nullptr) << error;
    }
    void TearDown() override {
        menu.reset();
        if (server) sim_serve_stop(server);
    }
    void sim(const char *name, const char *value) {
        std::string error;
        ASSERT_EQ(sim_set(root.path(), name, value, &error), 0) << error;
    }
    // The database may be busy for a moment while the program writes: poll it.
    bool stored(const char *value) {
        return wait_until([&] {
            std::vector<DbRow> rows = db_rows(root);
            return rows.size() > kSimRow && rows[kSimRow].value == value;
        });
    }
    // The highlight bar sits on menu row `selected` (menus start at text row 2).
    bool highlighted(int selected) {
        long width = fb_sidecar(root, "xres");
        return screen_pixel(root, (int)width - 3, (2 + selected) * 35 + 10) == kHighlight;
    }

    void press(const char *key) {
        std::string error;
        ASSERT_EQ(sim_key(root.path(), key, &error), 0) << error;
    }
    void start() {
        menu.reset(new ChildProcess({FACTORYMENU_BIN}, {"HANDSET_ROOT=" + root.path()}));
        ASSERT_TRUE(root.wait_for_log("get cali info[")) << root.log() << menu->errors();
        ASSERT_TRUE(wait_until([&] { return highlighted(0); }));
    }
    // From the root menu: row 1 opens the single-item menu, whose row 12 is the SIM card test.
    void open_sim_item() {
        press("volumedown");
        ASSERT_TRUE(wait_until([&] { return highlighted(1); }));
        press("power");
        ASSERT_TRUE(root.wait_for_log("select menu = <- 手机单项测试>"));
        for (int row = 1; row <= kSimRow; row++) {
            ASSERT_TRUE(wait_until([&] { return highlighted(row - 1); })) << row;
            press("volumedown");
        }
        ASSERT_TRUE(wait_until([&] { return highlighted(kSimRow); }));
        press("power");
    }
    // Back on the item's row after a run: once more.
    void rerun_sim_item() {
        ASSERT_TRUE(wait_until([&] { return highlighted(kSimRow); }));
        press("power");
    }
    // The `n`th result of the single-item menu is `result`.
    bool item_ended(int n, int result, int timeout_ms = 10000) {
        std::string line = "[show_phone_test_menu] result=";
        bool ended = wait_until([&] { return count_of(root.log(), line) >= n; }, timeout_ms);
        std::string log = root.log();
        size_t at = std::string::npos;
        for (int i = 0; i < n; i++) at = log.find(line, at == std::string::npos ? 0 : at + 1);
        return ended && at != std::string::npos &&
               log.compare(at + line.size(), 1, std::to_string(result)) == 0;
    }
    // Opens the SIM item, which must end by itself with `verdict` and store it.
    void sim_item_ends_with(int verdict, int timeout_ms = 10000) {
        open_sim_item();
        ASSERT_TRUE(item_ended(1, verdict, timeout_ms)) << root.log();
        EXPECT_TRUE(stored(std::to_string(verdict).c_str()));
    }
    // The check read the slot as empty, which is what the simulated modem reports for it.
    bool read_as_empty(int slot) {
        return root.log().find("get sim" + std::to_string(slot) + ", state=2, pin=0, type=255") !=
               std::string::npos;
    }
    std::string version_logged() {
        const std::string version = "HSM_W16.32_P4 2026-10-14 18:20:05 dual-sim";
        return "get modem version[" + std::to_string(version.size()) + "]: " + version;
    }

    TempRoot root;
    SimServer *server = nullptr;
    std::unique_ptr<ChildProcess> menu;
};

TEST_F(ModemE2e, StartupSequenceAndTheSimItemJudgingItself) {
    start();
    EXPECT_EQ(modem_received(root), two_channel_startup());
    sim_item_ends_with(2);

    // A card in state 1 fails by itself; the menu comes back on the same row.
    sim("sim0", "locked");
    rerun_sim_item();
    ASSERT_TRUE(item_ended(2, 1)) << root.log();
    EXPECT_TRUE(stored("1"));
    EXPECT_NE(root.log().find("get sim0, state=1, pin=1, type=1"), std::string::npos);
}

TEST_F(ModemE2e, ALateAnswerIsNotTakenByTheNextRun) {
    start();
    // Slot 2 holds a card, but its channel answers only after the exchange has given up.
    const int delay_ms = 5300;
    configure_modem(
        root, [&](nlohmann::json &c) { c["channels"]["/dev/stty_w4"]["delay_ms"] = delay_ms; });
    open_sim_item();
    // The modem logs a command before it queues the answer, so the answer is due at most
    // delay_ms after the line is seen here.
    ASSERT_TRUE(wait_until([&] {
        return root.read("/sim/modem/received.log").find("/dev/stty_w4 AT+EUICC?") !=
               std::string::npos;
    })) << root.read("/sim/modem/received.log");
    auto answer_due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
    ASSERT_TRUE(item_ended(1, 1, 15000)) << root.log();
    EXPECT_NE(root.log().find("[modem_send_at], select time out"), std::string::npos);

    // The card is taken out; the answer of the first run comes in before the second run asks
    // (on a loaded machine the first run may end before the answer is due).
    configure_modem(root, [](nlohmann::json &c) { c["channels"] = nlohmann::json::object(); });
    sim("sim1", "absent");
    std::this_thread::sleep_until(answer_due + std::chrono::milliseconds(200));
    rerun_sim_item();
    ASSERT_TRUE(item_ended(2, 1)) << root.log();
    EXPECT_TRUE(stored("1"));
    EXPECT_NE(root.log().find("drop unread: +EUICC: 0,1,1"), std::string::npos) << root.log();
    EXPECT_TRUE(read_as_empty(1));
}

TEST_F(ModemE2e, ReportsAfterTheFinalOkAreNotAnswers) {
    sim("modem_urc", "on");  // "+EUICC: 0,1,1" after every OK, on both channels
    sim("sim1", "absent");
    start();
    EXPECT_NE(root.log().find(version_logged()), std::string::npos) << root.log();
    sim_item_ends_with(1);
    EXPECT_TRUE(read_as_empty(1));
}

TEST_F(ModemE2e, TheEchoIsNotPartOfTheAnswer) {
    sim("modem_echo", "on");
    start();
    std::string log = root.log();
    EXPECT_NE(log.find(version_logged()), std::string::npos) << log;
    EXPECT_NE(log.find("skip echo: AT+CGMR"), std::string::npos);
    sim_item_ends_with(2);
}

TEST_F(ModemE2e, ANulByteDoesNotStallTheChannels) {
    start();
    sim("modem_nul", "on");
    // Both slots are asked and answer at once, the first answer with its NUL.
    sim_item_ends_with(2, 3000);
    EXPECT_NE(root.log().find("recv NUL byte, dropped (1)"), std::string::npos);
}

TEST_F(ModemE2e, AnOverlongLineIsLostWhole) {
    // A report of more than the reader holds comes before every answer; its tail reads like
    // a ready card.
    sim("modem_long", "on");
    sim("sim0", "absent");
    start();
    EXPECT_NE(root.log().find(version_logged()), std::string::npos) << root.log();
    sim_item_ends_with(1);
    EXPECT_TRUE(read_as_empty(0));
    std::string log = root.log();
    // Once per lost line: the six start-up answers and the four of the SIM check.
    EXPECT_EQ(count_of(log, "recv line too long, dropped"), 10) << log;
}

TEST_F(ModemE2e, BackOnASilentModemEndsTheItemAtOnce) {
    start();
    sim("modem", "silent");
    open_sim_item();
    ASSERT_TRUE(wait_until([&] {
        int n = 0;
        for (const auto &l : modem_received(root)) n += l == "/dev/stty_w1 AT+EUICC?";
        return n > 0;
    }));
    press("back");
    // A silent modem costs 5 s per question; the operator does not wait for them.
    ASSERT_TRUE(item_ended(1, 0, 1000)) << root.log();
    EXPECT_NE(root.log().find("[modem_send_at], given up"), std::string::npos);
    std::vector<DbRow> rows = db_rows(root);
    EXPECT_TRUE(rows.size() <= kSimRow ||
                (rows[kSimRow].value != "1" && rows[kSimRow].value != "2"))
        << "back stores no verdict";
}

}  // namespace
