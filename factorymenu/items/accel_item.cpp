// The acceleration sensor test: the worker reads the three axes five times a second and shows
// them; a plausible X or Y reading passes the test by itself. The operator may decide with the
// keys at any time; without the sensor only the operator decides.
//
// Relies on the accelerometer driver's requests on its character device (platform/device.h)
// and on the key queue, through which the worker posts its pass to the waiting item.
#include "factorymenu/items/accel_item.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <thread>

#include "factorymenu/factory_log.h"
#include "factorymenu/items/items.h"
#include "factorymenu/ui/ui.h"
#include "platform/accel_driver.h"
#include "platform/device.h"
#include "platform/unique_fd.h"

namespace {

enum : int {
    GSENSOR_FIRST_ROW = 2,
    GSENSOR_RESULT_ROW = 15,
    GSENSOR_PASS_MS = 200,
};

struct Axis {
    const char *label;
    const char *pass_log;
    const char *fail_log;
    int row;
    int passed;
};

struct GsensorState {
    std::atomic<int> running{0};
    Axis axes[3] = {
        {"X轴:", "[%s] x_pass\n", "x_fail11\n", 0, 0},
        {"Y轴:", "[%s] y_pass\n", "y_fail11\n", 0, 0},
        {"Z轴:", "[%s] z_pass\n", "z_fail11\n", 0, 0},
    };
    char info[GSENSOR_INFO_SIZE];
    int32_t xyz[3];
};

GsensorState s_gs;

// Opens and enables the sensor: the descriptor, or none (nothing left open).
UniqueFd gsensor_open() {
    UniqueFd fd(dev_open(GSENSOR_DEVICE_PATH, O_RDWR));
    int32_t on = 1;
    if (!fd.valid() || dev_ioctl(fd.get(), GSENSOR_IOCTL_ENABLE, &on) != 0) return UniqueFd();
    return fd;
}

// The screen's fixed part from `row`; remembers the rows of the three axes.
void gsensor_draw_screen(int row) {
    LOGD("gsensor_thread ++ 111\n");
    ui_set_color(UI_COLOR_WHITE);
    row = ui_print_at(row, 0, "传感器设备信息:");
    row = ui_print_at(row, 0, s_gs.info);
    row++;  // an empty row
    row = ui_print_at(row, 0, "加速度传感器测试中...");
    row = ui_print_at(row, 0, "请手机水平、垂直和横向摆放！");
    ui_set_color(UI_COLOR_GREEN);
    for (Axis &a : s_gs.axes) {
        a.row = row;
        row = ui_print_at(row, 0, a.label);
    }
    LOGD("gsensor_thread ++ 222\n");
    fb_flip();
}

// One axis's line: the first plausible value is marked with "PASS = ", every other shows plain.
void gsensor_show_axis(Axis &a, int value) {
    char text[64];
    if (!a.passed && gsensor_check(value) == 0) {
        a.passed = 1;
        LOGD(a.pass_log, "gsensor_thread");
        snprintf(text, sizeof text, "%s  PASS = %d", a.label, value);
    } else {
        LOGD("%s", a.fail_log);
        snprintf(text, sizeof text, "%s  %d", a.label, value);
    }
    ui_print_at(a.row, 0, text);
    fb_flip();
}

}  // namespace

int gsensor_check(int v) {
    LOGD("gsensor_check ++ 111 %d\n", v);
    int m = abs(v);
    return (m >= 6 && m <= 254) || (m >= 965 && m <= 1083) ? 0 : -1;
}

void gsensor_thread() {
    for (Axis &a : s_gs.axes) a.passed = 0;
    for (int32_t &v : s_gs.xyz) v = 0;
    s_gs.info[0] = '\0';

    UniqueFd fd = gsensor_open();
    int row = GSENSOR_FIRST_ROW;
    if (!fd.valid()) {
        ui_set_color(UI_COLOR_RED);
        row = ui_print_at(row, 0, "打开传感器失败!!!");
    } else if (dev_ioctl(fd.get(), GSENSOR_IOCTL_GET_INFO, s_gs.info) != 0) {
        s_gs.info[0] = '\0';
    }
    s_gs.info[GSENSOR_INFO_SIZE - 1] = '\0';
    gsensor_draw_screen(row);

    while (s_gs.running.load() == 1) {
        // A failed read keeps the previous values.
        int32_t xyz[3];
        if (fd.valid() && dev_ioctl(fd.get(), GSENSOR_IOCTL_GET_XYZ, xyz) == 0)
            for (int i = 0; i < 3; i++) s_gs.xyz[i] = xyz[i];
        LOGD("x=%d,y=%d,z=%d\n", s_gs.xyz[0], s_gs.xyz[1], s_gs.xyz[2]);
        ui_set_color(UI_COLOR_GREEN);
        for (const Axis &a : s_gs.axes) ui_clear_rows(a.row, 1);
        ui_set_color(UI_COLOR_GREEN);
        for (int i = 0; i < 3; i++) gsensor_show_axis(s_gs.axes[i], s_gs.xyz[i]);
        std::this_thread::sleep_for(std::chrono::milliseconds(GSENSOR_PASS_MS));

        // The Z axis does not count: lying flat, it always sees gravity. No pass is posted
        // once the operator has decided (it would reach the next screen).
        if ((s_gs.axes[0].passed || s_gs.axes[1].passed) && s_gs.running.exchange(0) == 1) {
            ui_post_verdict_key(RESULT_PASS);
            ui_set_color(UI_COLOR_GREEN);
            ui_print_at(GSENSOR_RESULT_ROW, 0, "测试成功!");
            fb_flip();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            break;
        }
    }
    if (fd.valid()) {
        int32_t off = 0;
        dev_ioctl(fd.get(), GSENSOR_IOCTL_ENABLE, &off);
        fd.reset();
    }
    LOGD("[%s] return\n", "gsensor_thread");
}

TestResult test_gsensor_start() {
    ui_clear_screen();
    ui_draw_title("- 加速度传感器");
    // The soft keys are drawn before the worker starts drawing, and the queue is emptied
    // before it may post its pass (after its first 200 ms).
    ui_draw_softkeys("成功", "失败", "返回");
    ui_clear_key_queue();
    s_gs.running.store(1);
    std::thread worker(gsensor_thread);
    TestResult verdict = ui_wait_queued_verdict_key(nullptr);
    s_gs.running.store(0);
    worker.join();
    return verdict;
}
