// The FM radio test: with a headset plugged in (its cable is the antenna), switch the receiver
// on, seek the first station up from 87.8 MHz, tune to it, read its strength, switch off and
// show frequency and strength. A strength from -110 to -1 dBm passes; the verdict is automatic.
//
// Relies on the FM driver's requests on its character device (through platform/device.h) and
// on the headset switch's state file. The driver reports the strength in dBm as an unsigned
// byte in the lowest byte of its answer.
#include "factorymenu/items/fm_item.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "factorymenu/factory_log.h"
#include "factorymenu/items/items.h"
#include "factorymenu/ui/ui.h"
#include "platform/device.h"
#include "platform/fm_driver.h"
#include "platform/paths.h"
#include "platform/shell.h"

namespace {

constexpr int32_t kSeekStart = 878, kSeekUp = 1, kSeekTimeoutMs = 6000;
constexpr int kRssiPassLow = -110, kRssiPassHigh = -1;
constexpr int kHeadsetRow = 3, kSearchRow = 4, kFailRow = 6;
constexpr int kOpenRetryMs = 10;

int s_fm_fd = -1;       // the receiver, -1 when closed
int s_headset_fd = -1;  // the headset switch's state, -1 when closed

void pause_one_second() {
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

int fm_power(int on) {
    int32_t arg = on;
    return dev_ioctl(s_fm_fd, FM_IOCTL_POWER, &arg);
}

int fm_mute(int unmute) {
    int32_t arg = unmute;
    return dev_ioctl(s_fm_fd, FM_IOCTL_MUTE, &arg);
}

void fm_close_device() {
    if (dev_close(s_fm_fd) != 0) LOGD("FM close faile! errno[%d] = %s\n", errno, strerror(errno));
    s_fm_fd = -1;
}

void line(int row, int colour, const char *text) {
    ui_set_color(colour);
    ui_print_at(row, 0, text);
    fb_flip();
}

// The raw strength's lowest byte is the dBm value as an unsigned byte; 0 stays 0.
int fm_rssi_dbm(int32_t raw) {
    int b = raw & 0xff;
    return b == 0 ? 0 : b - 256;
}

// Opens the receiver, trying once more after a short wait: a driver that has just been
// inserted may not take opens yet. 0, or -1.
int fm_open() {
    if (s_fm_fd >= 0) {
        // A power-off that failed in an earlier run left the device open; start afresh.
        LOGD("FM close the device left open, fd = %d\n", s_fm_fd);
        fm_close_device();
    }
    s_fm_fd = dev_open(FM_DEVICE_PATH, O_RDONLY);
    if (s_fm_fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kOpenRetryMs));
        s_fm_fd = dev_open(FM_DEVICE_PATH, O_RDONLY);
        LOGD("FM open faile! 11\n");
        if (s_fm_fd < 0) {
            LOGD("FM open faile! errno[%d] = %s\n", errno, strerror(errno));
            return -1;
        }
    }
    LOGD("FM open success ! fd = %d\n", s_fm_fd);
    return 0;
}

// Mute, seek, tune, unmute and strength with the receiver on. Returns nullptr with the found
// frequency and the strength, or the log text of the step that failed.
const char *fm_search(int *freq, int *dbm) {
    if (fm_mute(0) != 0) return "FM set mute faile!\n";
    FmSeekRecord rec = {kSeekStart, kSeekUp, kSeekTimeoutMs, 0};
    LOGD("(before seek)freq=%d direction=%d timeout=%d reserve=%d\n", rec.freq, rec.direction,
         rec.timeout, rec.reserve);
    int rc = dev_ioctl(s_fm_fd, FM_IOCTL_SEEK, &rec);
    LOGD("(after seek)freq=%d direction=%d timeout=%d reserve=%d result=%d\n", rec.freq,
         rec.direction, rec.timeout, rec.reserve, rc);
    if (rc != 0) return "FM seek timeout!\n";
    *freq = rec.reserve;
    LOGD("FM seek success. freq = %d\n", *freq);
    if (dev_ioctl(s_fm_fd, FM_IOCTL_TUNE, &rec) != 0) return "FM set tune faile!\n";
    if (fm_mute(1) != 0) return "FM set unmute faile!\n";
    int32_t raw = 0;
    if (dev_ioctl(s_fm_fd, FM_IOCTL_GETRSSI, &raw) != 0) return "FM get rssi faile!\n";
    *dbm = fm_rssi_dbm(raw);
    LOGD("FM get freq = %d, rssi = %d\n", *freq, *dbm);
    return nullptr;
}

TestResult fm_show_reading(int freq, int dbm) {
    char text[96];
    ui_clear_rows(kSearchRow, 1);
    fb_flip();
    ui_set_color(UI_COLOR_GREEN);
    snprintf(text, sizeof text, "%s:%d.%dMHz", "设置接收频率", freq / 10, freq % 10);
    int row = ui_print_at(kSearchRow, 0, text);
    snprintf(text, sizeof text, "%s:%d(dBm)", "当前信号强度", dbm);
    row = ui_print_at(row, 0, text);
    TestResult result;
    if (dbm >= kRssiPassLow && dbm <= kRssiPassHigh) {
        snprintf(text, sizeof text, "%s>=-110(dBm)", "当前信号强度");
        row = ui_print_at(row, 0, text);
        ui_print_at(row, 0, "收音机测试通过");
        result = RESULT_PASS;
    } else {
        ui_set_color(UI_COLOR_RED);
        snprintf(text, sizeof text, "%s<-110(dBm)", "当前信号强度");
        row = ui_print_at(row, 0, text);
        ui_print_at(row, 0, "收音机测试失败");
        result = RESULT_FAIL;
    }
    fb_flip();
    pause_one_second();
    return result;
}

}  // namespace

int fm_check_headset() {
    static const char op[] = "fm_check_headset";
    s_headset_fd = handset_open(FM_HEADSET_STATE_PATH, O_RDONLY);
    if (s_headset_fd < 0) {
        LOGD("headset device open faile! errno[%d] = %s\n", errno, strerror(errno));
        return -1;
    }
    LOGD("open headset device success, fd =  %d\n", s_headset_fd);
    char buf[9] = {0};
    lseek(s_headset_fd, 0, SEEK_SET);
    ssize_t n = read(s_headset_fd, buf, 8);
    int state = 0;
    if (n < 0)
        LOGD("%s: read fd fail error[%d]=%s\n", op, errno, strerror(errno));
    else
        state = atoi(buf);
    close(s_headset_fd);
    s_headset_fd = -1;

    ui_clear_rows(kHeadsetRow, 1);
    if (state == 0) {
        LOGD("%s:%d headset out\n", "test_fm_start", __LINE__);
        line(kHeadsetRow, UI_COLOR_RED, "请插入耳机!");
        return -1;
    }
    LOGD("%s:%d headset in\n", "test_fm_start", __LINE__);
    line(kHeadsetRow, UI_COLOR_GREEN, "耳机已插入!");
    ui_clear_rows(kSearchRow, 1);
    line(kSearchRow, UI_COLOR_GREEN, "正在搜台...");
    return 0;
}

int fm_close() {
    if (fm_power(0) != 0) {
        LOGD("FM disable faile!\n");
        return -1;
    }
    if (dev_close(s_fm_fd) != 0) {
        LOGD("FM close faile! errno[%d] = %s\n", errno, strerror(errno));
        return -1;
    }
    s_fm_fd = -1;
    LOGD("FM close success !\n");
    return 0;
}

TestResult test_fm_start() {
    ui_clear_screen();
    ui_draw_title("- 收音机");
    shell_system(FM_INSMOD_COMMAND);  // fails harmlessly when the module is already in

    if (fm_check_headset() != 0 || fm_open() != 0) {
        pause_one_second();
        return RESULT_FAIL;
    }
    if (fm_power(1) != 0) {
        LOGD("FM enable faile!\n");
        fm_close_device();
        pause_one_second();
        return RESULT_FAIL;
    }

    int freq = 0, dbm = 0;
    const char *failure = fm_search(&freq, &dbm);
    if (!failure) {
        if (fm_close() != 0) {
            pause_one_second();
            return RESULT_FAIL;
        }
        return fm_show_reading(freq, dbm);
    }
    LOGD("%s", failure);
    ui_clear_rows(kSearchRow, 1);
    fb_flip();
    ui_clear_rows(kFailRow, 2);
    ui_set_color(UI_COLOR_RED);
    int row = ui_print_at(kFailRow, 0, "弱信号，搜台超时");
    ui_print_at(row, 0, "收音机测试失败");
    fb_flip();
    fm_close();
    pause_one_second();
    return RESULT_FAIL;
}
