// The memory card test: mount the card's first partition, find its block device, show the
// file system's size and write a 512-byte pattern to a file on the card and read it back. The
// verdict is automatic. The whole-phone test takes only the quick check (the block device
// opens) from sdcard_result.
//
// The mount and unmount run through the shell with the handset's own tools; whether the mount
// itself succeeded is not looked at, so a card that is already mounted passes too.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "factorymenu/factory_log.h"
#include "factorymenu/items/items.h"
#include "factorymenu/ui/ui.h"
#include "platform/device.h"
#include "platform/paths.h"
#include "platform/shell.h"

namespace {

const char kCardDevice[] = "/dev/block/mmcblk1p1";
const char kMountCommand[] = "mount -t vfat /dev/block/mmcblk1p1  /sdcard";
const char kUnmountCommand[] = "umount /sdcard";
const char kMountPoint[] = "/sdcard";
const char kTestFile[] = "/sdcard/test.txt";

enum : int { SD_PATTERN_SIZE = 512, SD_FIRST_ROW = 2 };

// The card is there when its partition's block device opens for reading and writing.
bool sdcard_device_opens() {
    int fd = dev_open(kCardDevice, O_RDWR);
    if (fd < 0) {
        LOGD("[%s]: open %s fail: %s\n", "sdcard", kCardDevice, strerror(errno));
        return false;
    }
    dev_close(fd);
    return true;
}

// Writes the pattern (byte i is i modulo 256) to the test file and reads it back: 0, or -1.
int sdcard_rw() {
    static const char op[] = "sdcard_rw";
    uint8_t pattern[SD_PATTERN_SIZE];
    for (int i = 0; i < SD_PATTERN_SIZE; i++) pattern[i] = (uint8_t)i;

    int fd = handset_open(kTestFile, O_RDWR | O_CREAT, 0666);
    if (fd < 0) {
        LOGD("[%s]: create %s fail\n", op, kTestFile);
        return -1;
    }
    int rc = -1;
    if (write(fd, pattern, sizeof pattern) < (ssize_t)sizeof pattern) {
        LOGD("[%s]: write data error\n", op);
    } else {
        uint8_t back[SD_PATTERN_SIZE] = {0};
        if (lseek(fd, 0, SEEK_SET) != 0 || read(fd, back, sizeof back) != (ssize_t)sizeof back ||
            memcmp(back, pattern, sizeof back) != 0)
            LOGD("[%s]: read data error\n", op);
        else
            rc = 0;
    }
    close(fd);
    return rc;
}

// Prints a line in a colour and presents it; returns the row after it.
int sdcard_line(int row, int colour, const char *text) {
    ui_set_color(colour);
    row = ui_print_at(row, 0, text);
    fb_flip();
    return row;
}

// The steps between the mount and the unmount: the step's result, with its last text left in
// `text` and `colour` for the caller to print.
TestResult sdcard_check(int *row, const char **text, int *colour) {
    *colour = UI_COLOR_RED;
    if (!sdcard_device_opens()) {
        *text = "未检测到存储卡";
        return RESULT_FAIL;
    }
    *row = sdcard_line(*row, UI_COLOR_GREEN, "检测到存储卡");

    struct statfs fs;
    if (handset_statfs(kMountPoint, &fs) != 0) {
        LOGD("[%s]: statfs %s fail: %s\n", "test_sdcard_start", kMountPoint, strerror(errno));
        *text = "存储卡容量检测失败!";
        return RESULT_FAIL;
    }
    // The whole size of the mounted file system, in megabytes.
    unsigned long long bytes = (unsigned long long)fs.f_blocks * (unsigned long long)fs.f_bsize;
    char size[32];
    snprintf(size, sizeof size, "%d MB", (int)(bytes >> 20));
    LOGD("[%s]: capacity %s\n\n", "test_sdcard_start", size);
    *row = sdcard_line(*row, UI_COLOR_GREEN, "存储卡容量:");
    *row = sdcard_line(*row, UI_COLOR_GREEN, size);

    if (sdcard_rw() != 0) {
        *text = "读写测试失败!";
        return RESULT_FAIL;
    }
    *colour = UI_COLOR_GREEN;
    *text = "读写测试成功!";
    return RESULT_PASS;
}

}  // namespace

TestResult test_sdcard_start() {
    ui_clear_screen();
    ui_draw_title("- 存储卡");
    int row = sdcard_line(SD_FIRST_ROW, UI_COLOR_WHITE, "存储卡测试开始：");

    shell_system(kMountCommand);
    const char *text = nullptr;
    int colour = UI_COLOR_RED;
    TestResult result = sdcard_check(&row, &text, &colour);
    row = sdcard_line(row, colour, text);
    shell_system(kUnmountCommand);

    if (result == RESULT_PASS)
        sdcard_line(row, UI_COLOR_GREEN, "测试成功!");
    else
        sdcard_line(row, UI_COLOR_RED, "测试失败!");
    usleep(50 * 1000);
    LOGD("[%s]: result=%d\n\n", "test_sdcard_start", result);
    return result;
}

TestResult sdcard_result() {
    shell_system(kMountCommand);
    return sdcard_device_opens() ? RESULT_PASS : RESULT_FAIL;
}
