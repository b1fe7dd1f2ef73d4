// The SIM card test: asks the modem for the card state of every slot ("AT+EUICC?", one slot
// per AT channel) and judges each answer. The item shows the check and delivers its verdict
// through the key queue, while the operator's verdict keys still work; sim_check_all is the
// same check without a screen, for the whole-phone test.
//
// The worker is the only user of the AT channels while the SIM screen is up, and it draws
// only while the main thread is blocked in the verdict wait. Once the operator has decided,
// the worker stops waiting for the modem at once: a silent modem would otherwise hold the
// item for up to 5 seconds per question. Relies on the AT channel, the text screen, the
// framebuffer and the key queue.
#include <atomic>
#include <chrono>
#include <thread>

#include "factorymenu/factory_log.h"
#include "factorymenu/modem/modem.h"
#include "factorymenu/ui/ui.h"

namespace {

constexpr int kRspSize = 512;
constexpr int kCardAbsentType = 255;

const char *const kSlotLabels[MODEM_MAX_CHANNELS] = {"检测SIM卡1", "检测SIM卡2"};

// Last overall verdict of either form; written by the worker, read by the main thread.
std::atomic<TestResult> s_sim_state{RESULT_UNTESTED};
// 1 while the SIM screen waits for its verdict; the worker stops between slots otherwise.
std::atomic<int> s_running{0};

struct CardSlot {
    int state = -1;
    int pin = -1;
    int type = -1;
};

bool worker_goes_on() {
    return s_running == 1;
}

// Asks the modem about slot i. A slot beyond the open channels gets no answer. false when the
// caller gave up (go_on) before the modem answered: the slot is then not judged at all.
bool query_slot(int i, ModemGoOn go_on, CardSlot *slot) {
    char rsp[kRspSize];
    auto gave_up = [go_on](int len) { return len < 0 && go_on && !go_on(); };
    if (i == 0) {
        // The first answers after a quiet spell are not trusted: ask twice and drop them.
        for (int n = 0; n < 2; n++)
            if (gave_up(modem_send_at_while(modem_channel_fd(0), "AT+EUICC?", rsp, sizeof rsp, 0,
                                            go_on)))
                return false;
    }
    int fd = modem_channel_fd(i);
    int len = fd >= 0 ? modem_send_at_while(fd, "AT+EUICC?", rsp, sizeof rsp, 0, go_on) : -1;
    if (gave_up(len)) return false;
    if (len >= 0) {
        rsp[len] = '\0';
        char *cur = rsp;
        if (at_skip_prefix(&cur) == 0) {
            at_next_int(&cur, &slot->state);
            at_next_int(&cur, &slot->pin);
            at_next_int(&cur, &slot->type);
        }
    }
    LOGD("get sim%d, state=%d, pin=%d, type=%d\n\n", i, slot->state, slot->pin, slot->type);
    return true;
}

bool slot_passes(const CardSlot &slot) {
    return slot.state == 0 || (slot.state == 2 && slot.type != kCardAbsentType);
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void card_check_worker() {
    sleep_ms(200);
    int row = 3;
    int passed = 0;
    int count = modem_channel_count();
    for (int i = 0; i < count; i++) {
        if (s_running != 1) return;  // the operator decided: draw nothing more
        CardSlot slot;
        // The operator left while the modem was still being asked: nothing to show.
        if (!query_slot(i, worker_goes_on, &slot)) return;
        bool ok = slot_passes(slot);
        ui_set_color(UI_COLOR_WHITE);
        row = ui_print_at(row + 1, 0, i < MODEM_MAX_CHANNELS ? kSlotLabels[i] : "检测SIM卡");
        ui_set_color(ok ? UI_COLOR_GREEN : UI_COLOR_RED);
        row = ui_print_at(row, 0, ok ? "成功" : "失败");
        if (ok) passed++;
    }
    TestResult verdict = passed == count ? RESULT_PASS : RESULT_FAIL;
    s_sim_state = verdict;
    ui_set_color(verdict == RESULT_PASS ? UI_COLOR_GREEN : UI_COLOR_RED);
    ui_print_at(row + 1, 0, verdict == RESULT_PASS ? "测试成功!" : "测试失败!");
    ui_post_verdict_key(verdict);

    ui_clear_rows(2, 1);
    ui_set_color(UI_COLOR_WHITE);
    ui_print_at(2, 0, "检测结果：");
    fb_flip();
    sleep_ms(1000);
}

}  // namespace

TestResult sim_card_test() {
    ui_clear_screen();
    ui_draw_title("- SIM卡");
    ui_print_at(2, 0, "检测SIM卡中...");

    s_running = 1;
    std::thread worker(card_check_worker);
    TestResult result = ui_wait_verdict("成功", "失败", "返回");
    s_running = 0;
    worker.join();
    return result;
}

TestResult sim_check_all() {
    sleep_ms(200);
    int passed = 0;
    int count = modem_channel_count();
    for (int i = 0; i < count; i++) {
        CardSlot slot;
        query_slot(i, nullptr, &slot);
        if (slot_passes(slot)) passed++;
    }
    s_sim_state = passed == count ? RESULT_PASS : RESULT_FAIL;
    LOGD("s_sim_state = %d\n\n", s_sim_state.load());
    return s_sim_state;
}

TestResult sim_last_state() {
    return s_sim_state;
}
