// The charging test: once a second the worker reads battery and charger voltage, charger
// presence and charging current from the kernel's power-supply files, shows them and counts.
// Three seconds of at least 200 mA pass; three seconds of too little current fail (with a hint
// when the charger voltage says the battery is full). The operator may decide with the keys,
// except that the pass key counts only while a charger is seen.
//
// Relies on the power-supply files (read afresh at each access, as sysfs is) and on the key
// queue, through which the worker posts its verdict to the waiting item.
#include "factorymenu/items/charge_item.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "factorymenu/factory_log.h"
#include "factorymenu/items/items.h"
#include "factorymenu/ui/ui.h"
#include "platform/paths.h"

namespace {

enum : int { CHARGE_READ_SIZE = 16, CHARGE_FIRST_ROW = 3, CHARGE_GOOD_MA = 200 };
constexpr float kFullChargerVolts = 4.15f;
constexpr int kSecondsToDecide = 3;  // a counter above 2 decides
constexpr int kSliceMs = 10;

std::atomic<int> s_charge_running{0};
// 1 when a charger was seen in the latest pass; kept between runs, read by the verdict wait.
std::atomic<int> s_charging{0};
std::atomic<int> s_pass_ms{1000};

// The file's text without its line end ("" when it cannot be opened or read).
void read_text(const char *path, char *buf, size_t size) {
    buf[0] = '\0';
    int n = handset_read_file(path, buf, size);
    if (n < 0) {
        buf[0] = '\0';
        return;
    }
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' '))
        buf[--n] = '\0';
}

float read_volts(const char *op, const char *path) {
    char buf[CHARGE_READ_SIZE + 1];
    read_text(path, buf, sizeof buf);
    int voltage = atoi(buf);
    float vol = (float)voltage * 0.001f;
    LOGD("[%s]: buffer=%s; voltage=%d; vol=%f\n\n", op, buf, voltage, vol);
    return vol;
}

int read_online(const char *op, const char *path) {
    char buf[CHARGE_READ_SIZE + 1];
    read_text(path, buf, sizeof buf);
    int online = atoi(buf);
    LOGD("[%s]: buffer=%s; usbin=%d;\n\n", op, buf, online);
    return online;
}

// Sleeps one pass length, or less when the test's screen goes away.
void pass_pause() {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(s_pass_ms.load());
    while (s_charge_running.load() == 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
}

// The lines that depend on the charger, from `row`; returns the row after the last one and
// counts the second into the counters.
int charge_show_charger(int row, int usb, int ac, float chrvol, const char *current, int *cnt,
                        int *cnt1, int *cnt2) {
    static const char op[] = "charge_thread";
    char text[96];
    ui_set_color(UI_COLOR_WHITE);
    if (usb == 1) {
        snprintf(text, sizeof text, "%s%s", "充电器类型:", "USB");
        row = ui_print_at(row, 0, text);
    } else if (ac == 1) {
        row = ui_print_at(row, 0, "Charger Type: AC");
    }
    if (usb == 0 && ac == 0) return row;

    snprintf(text, sizeof text, "%s%.2f %s", "充电电压:", chrvol, "V");
    row = ui_print_at(row, 0, text);
    // A negative current is shown as it stands, without the unit.
    if (isdigit((unsigned char)current[0]))
        snprintf(text, sizeof text, "%s%s%s", "充电电流:", current, "mA");
    else
        snprintf(text, sizeof text, "%s%s", "充电电流:", current);
    row = ui_print_at(row, 0, text);
    int ma = atoi(current);
    LOGD("[%s]: line=%d; chrvol=%.2f; chr_current=%d\n\n", op, __LINE__, chrvol, ma);
    if (ma >= CHARGE_GOOD_MA) {
        (*cnt)++;
    } else if (chrvol >= kFullChargerVolts) {
        ui_set_color(UI_COLOR_RED);
        row = ui_print_at(row, 0, "请插入未充满的电池进行测试");
        (*cnt1)++;
    } else {
        (*cnt2)++;
    }
    return row;
}

}  // namespace

float charge_get_batvol() {
    return read_volts("charge_get_batvol", CHARGE_BATVOL_PATH);
}
float charge_get_chrvol() {
    return read_volts("charge_get_chrvol", CHARGE_CHRVOL_PATH);
}
int charge_get_usbin() {
    return read_online("charge_get_usbin", CHARGE_USBIN_PATH);
}
int charge_get_acin() {
    return read_online("charge_get_acin", CHARGE_ACIN_PATH);
}

int charge_get_chrcur(char *buf, size_t size) {
    if (size > CHARGE_CURRENT_SIZE) size = CHARGE_CURRENT_SIZE;
    read_text(CHARGE_CURRENT_PATH, buf, size);
    LOGD("[%s]: current=%s;\n\n", "charge_get_chrcur", buf);
    return atoi(buf);
}

void charge_set_pass_ms(int ms) {
    s_pass_ms.store(ms > 0 ? ms : 1);
}

void charge_thread() {
    static const char op[] = "charge_thread";
    int cnt = 0, cnt1 = 0, cnt2 = 0;
    while (s_charge_running.load() == 1) {
        float batvol = charge_get_batvol();
        float chrvol = charge_get_chrvol();
        int usb = charge_get_usbin();
        int ac = charge_get_acin();
        char current[CHARGE_CURRENT_SIZE] = {0};
        charge_get_chrcur(current, sizeof current);
        LOGD("[%s]: line=%d; chrvol=%s \n\n", op, __LINE__, current);
        s_charging.store(usb == 1 || ac == 1 ? 1 : 0);

        char text[96];
        ui_set_color(UI_COLOR_WHITE);
        snprintf(text, sizeof text, "%s%.2f %s", "电池电压:", batvol, "V");
        int row = ui_print_at(CHARGE_FIRST_ROW, 0, text);
        if (s_charging.load() == 1) {
            ui_set_color(UI_COLOR_GREEN);
            row = ui_print_at(row, 0, "当前正在充电...");
            ui_show_softkeys("成功", "失败", "返回");
        } else {
            ui_set_color(UI_COLOR_RED);
            row = ui_print_at(row, 0, "当前未在充电");
            ui_show_softkeys(nullptr, "失败", "返回");
            cnt = 0;
        }
        row = charge_show_charger(row, usb, ac, chrvol, current, &cnt, &cnt1, &cnt2);
        LOGD("[%s]: line=%d; cnt=%d;cnt1=%d;cnt2=%d\n\n", op, __LINE__, cnt, cnt1, cnt2);

        // A failing verdict outweighs a passing one in the same second.
        if (cnt1 >= kSecondsToDecide || cnt2 >= kSecondsToDecide || cnt >= kSecondsToDecide) {
            bool failed = cnt1 >= kSecondsToDecide || cnt2 >= kSecondsToDecide;
            // Not once the operator has decided: the key would reach the next screen.
            if (s_charge_running.load() == 1)
                ui_post_verdict_key(failed ? RESULT_FAIL : RESULT_PASS);
            ui_set_color(failed ? UI_COLOR_RED : UI_COLOR_GREEN);
            ui_print_at(row, 0, failed ? "测试失败!" : "测试成功!");
            fb_flip();
            std::this_thread::sleep_for(std::chrono::milliseconds(s_pass_ms.load()));
            return;
        }
        fb_flip();
        pass_pause();
        ui_clear_rows(CHARGE_FIRST_ROW, row - CHARGE_FIRST_ROW);
    }
}

TestResult test_charge_start() {
    ui_clear_screen();
    ui_draw_title("- 充电");
    LOGD("%s start\n", "test_charge_start");

    // Emptied before the worker starts, which may post its verdict before the wait begins.
    ui_clear_key_queue();
    s_charge_running.store(1);
    std::thread worker(charge_thread);
    TestResult verdict = ui_wait_queued_verdict_key(&s_charging);
    s_charge_running.store(0);
    worker.join();
    LOGD("%s end\n", "test_charge_start");
    return verdict;
}
