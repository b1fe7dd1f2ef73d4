// Kernel test driver access: module loading, reference counting and the request wrappers.
//
// References are counted so that the per-command open/close pairs of the handlers only move
// the count while the agent's own reference from test_Init keeps the module loaded. The count
// and the load/unload steps sit behind one lock because the teardown thread may give back a
// reference while the main thread serves a command; the descriptor itself is an atomic so that
// the keypad input thread can issue its request without taking that lock.
#include "testagent/devices/driver.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <mutex>
#include <thread>

#include "platform/device.h"
#include "platform/kernel_module.h"
#include "testagent/core/agent_log.h"

namespace {

struct DriverState {
    std::mutex lock;  // count and load/unload
    std::atomic<int> fd{-1};
    std::atomic<int> count{0};
    std::atomic<int> retry_pause_ms{500};
};
DriverState s_drv;

void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// 0, or the failing delete_module result. A module still in use answers EAGAIN for a while.
int rmmod() {
    int ret = -1;
    for (int attempt = 0; attempt < 10; attempt++) {
        ret = kmod_delete_module(AUTOTST_MODULE_NAME, O_NONBLOCK | O_EXCL);
        if (ret == 0 || errno != EAGAIN) break;
        pause_ms(s_drv.retry_pause_ms.load());
    }
    if (ret != 0)
        agentLog(AGENT_LOG_ERROR, "rmmod", "Unable to unload driver module \"%s\": %s\n",
                 AUTOTST_MODULE_NAME, strerror(errno));
    return ret;
}

// 0 when the module is in the kernel afterwards (inserted now or already there).
int insmod(const char *path) {
    unsigned int size = 0;
    void *image = load_file(path, &size);
    if (!image) {
        agentLog(AGENT_LOG_ERROR, "insmod", "load file '%s' fail: %s\n", path, strerror(errno));
        return -1;
    }
    int ret = kmod_init_module(image, size, "");
    int err = errno;
    free(image);
    if (ret != 0 && err == EEXIST) {
        // Left loaded by an earlier run of the agent: it serves us as well as a fresh one.
        agentLog(AGENT_LOG_DEBUG, "insmod", "module '%s' already loaded\n", path);
        return 0;
    }
    if (ret != 0) {
        agentLog(AGENT_LOG_ERROR, "insmod", "init_module '%s' fail: %s\n", path, strerror(err));
        return -1;
    }
    return 0;
}

// The descriptor for a request, or -1 after logging under the caller's name.
int device_fd(const char *func) {
    int fd = s_drv.fd.load();
    if (fd < 0) agentLog(AGENT_LOG_ERROR, func, "uninialize!\n");
    return fd;
}

int check_ioctl(const char *func, int ret) {
    if (ret < 0) agentLog(AGENT_LOG_ERROR, func, "ioctl error: %s\n", strerror(errno));
    return ret;
}

int gpio_request(const char *func, unsigned long request, AutotstGpioRequest &req) {
    int fd = device_fd(func);
    if (fd < 0) return -1;
    return check_ioctl(func, dev_ioctl(fd, request, &req));
}

int value_request(const char *func, unsigned long request, uint32_t value) {
    int fd = device_fd(func);
    if (fd < 0) return -1;
    return check_ioctl(func, dev_ioctl_value(fd, request, value));
}

}  // namespace

int drvOpen() {
    std::lock_guard<std::mutex> guard(s_drv.lock);
    if (s_drv.fd.load() >= 0) {
        int cnt = ++s_drv.count;
        DBGMSG("already opened: cnt = %d\n", cnt);
        return 0;
    }
    if (insmod(AUTOTST_MODULE_PATH) != 0) {
        ERRMSG("install driver '%s' error!\n", AUTOTST_MODULE_PATH);
        return -1;
    }
    pause_ms(100);  // the driver creates its node after the module's init returns
    int fd = dev_open(AUTOTST_DEVICE_PATH, O_RDWR);
    if (fd < 0) {
        ERRMSG("open '%s' error: %s\n", AUTOTST_DEVICE_PATH, strerror(errno));
        rmmod();
        return -2;
    }
    s_drv.fd.store(fd);
    s_drv.count.store(1);
    return 0;
}

int drvClose() {
    std::lock_guard<std::mutex> guard(s_drv.lock);
    FunTrace trace(__func__);
    DBGMSG("open count = %d\n", s_drv.count.load());
    if (--s_drv.count > 0) {
        return 0;
    }
    int fd = s_drv.fd.exchange(-1);
    if (fd >= 0) {
        dev_close(fd);
        pause_ms(100);
    }
    rmmod();
    return 0;
}

int drvI2CRead(uint8_t bus, uint16_t addr, uint16_t reg, uint8_t *data) {
    int fd = device_fd(__func__);
    if (fd < 0) return -1;
    AutotstI2CRequest req;
    memset(&req, 0, sizeof req);
    req.bus = bus;
    req.addr = addr;
    req.reg = reg;
    req.reg_width = 8;
    req.data_width = 4;
    int ret = check_ioctl(__func__, dev_ioctl(fd, AUTOTST_IOCTL_I2C_READ, &req));
    DBGMSG("data = 0x%x, 0x%x\n", req.data[0], req.data[1]);
    if (data) *data = req.data[0];
    return ret;
}

int drvGIODir(uint16_t gpio, uint8_t dir, uint8_t mode) {
    AutotstGpioRequest req;
    memset(&req, 0, sizeof req);
    req.gpio = gpio;
    req.mode = mode;
    req.dir_out = dir == 1 ? 1 : 0;
    req.dir_in = dir == 0 ? 1 : 0;
    return gpio_request(__func__, AUTOTST_IOCTL_GPIO_DIR, req);
}

int drvGIOGet(uint16_t gpio, uint8_t *level) {
    AutotstGpioRequest req;
    memset(&req, 0, sizeof req);
    req.gpio = gpio;
    int fd = device_fd(__func__);
    if (fd < 0) return -1;
    int ret = check_ioctl(__func__, dev_ioctl(fd, AUTOTST_IOCTL_GPIO_GET, &req));
    if (level) *level = req.level;
    return ret;
}

int drvGIOSet(uint16_t gpio, uint8_t level) {
    AutotstGpioRequest req;
    memset(&req, 0, sizeof req);
    req.gpio = gpio;
    req.level = level;
    return gpio_request(__func__, AUTOTST_IOCTL_GPIO_SET, req);
}

int drvGIOClose(uint16_t gpio) {
    AutotstGpioRequest req;
    memset(&req, 0, sizeof req);
    req.gpio = gpio;
    return gpio_request(__func__, AUTOTST_IOCTL_GPIO_CLOSE, req);
}

int drvLcdSendData(uint32_t word) {
    return value_request(__func__, AUTOTST_IOCTL_LCD_DATA, word);
}

int drvLcd_mipi_on() {
    return value_request(__func__, AUTOTST_IOCTL_MIPI_ON, 0);
}

int drvLcd_mipi_off() {
    return value_request(__func__, AUTOTST_IOCTL_MIPI_OFF, 0);
}

int drvGetKpdInfo(uint16_t key, uint16_t *row, uint16_t *col, uint16_t *gio) {
    int fd = device_fd(__func__);
    if (fd < 0) return -1;
    AutotstKpdRequest req;
    memset(&req, 0, sizeof req);
    req.key = key;
    int ret = check_ioctl(__func__, dev_ioctl(fd, AUTOTST_IOCTL_KPD_INFO, &req));
    if (row) *row = key == KEY_VOLUMEUP ? 1 : 0;
    if (col) *col = 0;
    if (gio) *gio = req.gio;
    return ret;
}

int drvOpenCount() {
    return s_drv.count.load();
}

void drvSetRetryPause(int ms) {
    s_drv.retry_pause_ms.store(ms);
}
