// The phone loopback and headset tests: the modem loops a microphone back to the loudspeaker
// or to the headset while the operator listens and judges.
//
// The headset test's worker polls the headset switch, tells whether the headset has a
// microphone, switches the loop to match and shows the headset button's state; it is the only
// one that draws while the test runs. The item's thread waits for the verdict and reads the
// headset state to refuse a pass while nothing is plugged in.
#include "factorymenu/items/loopback_headset_item.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "factorymenu/factory_log.h"
#include "factorymenu/items/items.h"
#include "factorymenu/modem/modem.h"
#include "factorymenu/ui/input.h"
#include "factorymenu/ui/ui.h"
#include "platform/device.h"
#include "platform/input_event.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace {

constexpr int kLoopVol = 8, kLoopType = 2, kLoopFormat = 3;
constexpr int kLoopRestartMs = 500;
constexpr int kUnpluggedPollMs = 200;
constexpr int kButtonWaitMs = 500;
constexpr int kFirstRow = 3;

// S: the headset state (-1 not read yet), read by the verdict wait as its gate.
std::atomic<int> s_headset_state{-1};
std::atomic<int> s_headset_running{0};

void loop_off() {
    at_cmd_audio_loop(0, 0, 0, 0, 0, 0);
}

// The headset button's value in an event: 1 pressed, 0 released, 2 repeat; -1 for any other
// event.
int headset_keypressed(const InputEvent &ev) {
    static const char op[] = "headset_keypressed";
    LOGD("[%s]: type=%d; value=%d; code=%d\n\n", op, ev.type, ev.value, ev.code);
    int ret = ev.type == EV_KEY && (ev.code == KEY_MEDIA || ev.code == KEY_END) ? ev.value : -1;
    LOGD("[%s]: ret=%d\n\n", op, ret);
    return ret;
}

// The screen and the loop for a new headset state; returns the next free row.
int show_headset_state(int state, int next_row, int *button_row) {
    ui_clear_rows(kFirstRow, next_row - 2);
    ui_set_color(UI_COLOR_WHITE);
    if (state == 1 || state == 2) {
        int row = ui_print_at(kFirstRow, 0, "耳机已插入!");
        row = ui_print_at(row, 0, state == 1 ? "耳机带有麦克风" : "耳机不带麦克风");
        next_row = ui_print_at(row, 0, "麦克风与耳机回路测试中....");
        ui_print_at(next_row, 0, "耳机按键状态:释放");
        fb_flip();
        ui_show_softkeys("成功", "失败", "返回");
        at_cmd_audio_loop(1, state == 1 ? AUDIO_LOOP_HEADSET_MIC : AUDIO_LOOP_HEADSET, kLoopVol,
                          kLoopType, kLoopFormat, 0);
        *button_row = next_row;
    } else if (state == 0) {
        next_row = ui_print_at(kFirstRow, 0, "请插入耳机!");
        fb_flip();
        ui_show_softkeys(nullptr, "失败", "返回");  // no pass without a headset
        loop_off();
    }
    fb_flip();
    return next_row;
}

void show_button(int row, const char *text) {
    ui_clear_rows(row, 1);
    ui_set_color(UI_COLOR_WHITE);
    ui_print_at(row, 0, text);
    fb_flip();
}

}  // namespace

TestResult test_phone_loopback_start() {
    ui_clear_screen();
    ui_draw_title("- 手机回路");
    ui_clear_rows(kFirstRow, 2);
    ui_set_color(UI_COLOR_WHITE);
    ui_print_at(kFirstRow, 0, "麦克风与扬声器回路测试中...");
    fb_flip();

    // Restart the loop so it runs in this mode whatever ran before.
    loop_off();
    std::this_thread::sleep_for(std::chrono::milliseconds(kLoopRestartMs));
    at_cmd_audio_loop(1, AUDIO_LOOP_HANDSET, kLoopVol, kLoopType, kLoopFormat, 0);
    TestResult verdict = ui_wait_verdict("成功", "失败", "返回");
    loop_off();
    return verdict;
}

void headset_check_thread() {
    static const char op[] = "headset_check_thread";
    s_headset_state.store(-1);
    int button = -1;                   // K: the last button value shown
    int next_row = 4, button_row = 4;  // a and b
    UniqueFd state(handset_open(HEADSET_STATE_PATH, O_RDONLY));
    UniqueFd keys;
    if (!state.valid()) {
        LOGD("[%s]: open %s fail\n", op, HEADSET_STATE_PATH);
    } else {
        keys.reset(open_input_by_name(O_RDONLY, HEADSET_BUTTON_DEVICE));
        if (!keys.valid()) LOGD("[%s]: open %s fail\n", op, HEADSET_BUTTON_DEVICE);
    }

    int v = 0;
    while (keys.valid() && s_headset_running.load() == 1) {
        // The switch's state is read afresh from its start each time, as sysfs wants.
        char text[9];
        ssize_t n = pread(state.get(), text, 8, 0);
        if (n <= 0) {
            LOGD("[%s]: read %s fail\n", op, HEADSET_STATE_PATH);
        } else {
            text[n] = '\0';
            v = atoi(text);
        }
        LOGD("[%s]:%d-%d\n\n", op, v, s_headset_state.load());
        if (v != s_headset_state.load()) {
            s_headset_state.store(v);
            next_row = show_headset_state(v, next_row, &button_row);
        }

        if (s_headset_state.load() < 1) {
            if (button < 1) button = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(kUnpluggedPollMs));
            continue;
        }
        struct pollfd pfd = {keys.get(), POLLIN, 0};
        if (dev_poll(&pfd, 1, kButtonWaitMs) <= 0) continue;
        InputEvent ev;
        ssize_t got = input_event_read(keys.get(), &ev);
        if (got != (ssize_t)sizeof ev) {
            LOGD("%s: read event too small %d\n", op, (int)got);
            continue;
        }
        int r = headset_keypressed(ev);
        if (r < 0 || r == button) continue;
        button = r;
        if (r == 1)
            show_button(button_row, "耳机按键状态:按下");
        else if (r == 0)
            show_button(button_row, "耳机按键状态:释放");
        else
            fb_flip();
    }
    loop_off();
}

TestResult test_headset_start() {
    ui_clear_screen();
    ui_draw_title("- 耳机");
    fb_flip();

    s_headset_state.store(-1);  // nothing read yet: no gate until the worker has looked
    s_headset_running.store(1);
    std::thread worker(headset_check_thread);
    // No pass while nothing is plugged in (state 0).
    TestResult verdict = ui_wait_verdict_key(&s_headset_state);
    s_headset_running.store(0);
    worker.join();
    return verdict;
}
