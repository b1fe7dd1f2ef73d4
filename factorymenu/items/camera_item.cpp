// The front and back camera tests: the handset's camera library shows a live preview of the
// chosen camera (the back one with its flashlight on) and the operator judges it.
//
// The library is the platform's, loaded at run time from "/system/lib/hw/" under the name the
// "ro.hardware" property gives; the tests call three of its entries by name. It is loaded
// afresh by each test and never unloaded: a library may keep threads of its own running.
#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <thread>

#include "factorymenu/factory_log.h"
#include "factorymenu/items/items.h"
#include "factorymenu/ui/ui.h"
#include "platform/paths.h"
#include "platform/properties.h"

namespace {

enum : int {
    CAMERA_PATH_SIZE = 60,  // the library path, zero-terminated
    CAMERA_RESULT_ROW = 3,
    CAMERA_FRONT = 1,
    CAMERA_BACK = 0,
    FLASH_ON = 2,
    FLASH_OFF = 0,
};
const char kLibraryDir[] = "/system/lib/hw/";

typedef int (*CameraInitFn)(int camera);
typedef int (*FlashlightCtrlFn)(int on);
typedef int (*CameraCloseFn)();  // its result means nothing

// The handle of the last load; kept, as the library is never unloaded.
void *s_camera_lib = nullptr;

// Loads "camera.<ro.hardware>.so" from the library folder: the handle, or nullptr.
void *camera_load(const char *op) {
    char hardware[PROPERTY_VALUE_MAX];
    property_get("ro.hardware", hardware, "");
    char path[CAMERA_PATH_SIZE];
    int n = snprintf(path, sizeof path, "%scamera.%s.so", kLibraryDir, hardware);
    void *lib = nullptr;
    if (n < 0 || n >= (int)sizeof path) {
        // A cut path could name another library: none is loaded.
        LOGD("%s camera library path too long: %scamera.%s.so\n", op, kLibraryDir, hardware);
    } else {
        lib = dlopen(handset_path(path).c_str(), RTLD_NOW);
        if (!lib) LOGD("%s dlopen %s: %s\n", op, path, dlerror());
    }
    if (!lib) {
        LOGD("%s fail dlopen \n", op);
        return nullptr;
    }
    s_camera_lib = lib;
    return lib;
}

TestResult camera_show(int colour, const char *text, TestResult result) {
    ui_set_color(colour);
    ui_print_at(CAMERA_RESULT_ROW, 0, text);
    fb_flip();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return result;
}

TestResult camera_fail_display() {
    return camera_show(UI_COLOR_RED, "测试失败!", RESULT_FAIL);
}

TestResult camera_show_verdict(TestResult verdict) {
    if (verdict == RESULT_FAIL) return camera_fail_display();
    if (verdict == RESULT_PASS) return camera_show(UI_COLOR_GREEN, "测试成功!", RESULT_PASS);
    return camera_show(UI_COLOR_WHITE, "测试未完成!", RESULT_UNTESTED);
}

CameraCloseFn camera_close_entry(void *lib) {
    return reinterpret_cast<CameraCloseFn>(dlsym(lib, "eng_test_camera_close"));
}

}  // namespace

TestResult test_fcamera_start() {
    static const char op[] = "test_fcamera_start";
    LOGD("%s enter\n", op);
    ui_clear_screen();
    ui_draw_title("- 前置摄像头");
    void *lib = camera_load(op);
    if (!lib) return camera_fail_display();

    // Without the init entry the operator still judges, with no preview to look at.
    auto init = reinterpret_cast<CameraInitFn>(dlsym(lib, "eng_test_camera_init"));
    if (!init) {
        LOGD("%s fail to find eng_test_camera_init() \n", op);
    } else if (init(CAMERA_FRONT) != 0) {
        LOGD("%s fail to call eng_test_camera_init \n", op);
        return camera_fail_display();
    }
    LOGD("%s start preview with front camera\n", op);
    TestResult verdict = ui_wait_verdict("成功", "失败", "返回");
    if (CameraCloseFn close = camera_close_entry(lib)) close();
    return camera_show_verdict(verdict);
}

TestResult test_bcamera_start() {
    static const char op[] = "test_bcamera_start";
    ui_clear_screen();
    ui_draw_title("- 后置摄像头+闪光灯");
    LOGD("%s enter\n", op);
    void *lib = camera_load(op);
    if (!lib) return camera_fail_display();

    auto init = reinterpret_cast<CameraInitFn>(dlsym(lib, "eng_test_camera_init"));
    if (!init) {
        LOGD("%s fail to find eng_test_camera_init() \n", op);
        return camera_fail_display();
    }
    if (init(CAMERA_BACK) != 0) {
        LOGD("%s fail to call eng_test_camera_init \n", op);
        return camera_fail_display();
    }
    auto flash = reinterpret_cast<FlashlightCtrlFn>(dlsym(lib, "eng_test_flashlight_ctrl"));
    if (!flash) {
        LOGD("%s fail to find eng_test_flashlight_ctrl() \n", op);
        if (CameraCloseFn close = camera_close_entry(lib)) close();
        return camera_fail_display();
    }
    // A flashlight that does not light is for the operator to see and judge.
    if (flash(FLASH_ON) != 0) LOGD("%s fail to open flash light \n", op);

    LOGD("%s start preview with Back camera\n", op);
    TestResult verdict = ui_wait_verdict("成功", "失败", "返回");
    if (flash(FLASH_OFF) != 0) LOGD("%s fail to close flash light \n", op);
    if (CameraCloseFn close = camera_close_entry(lib))
        close();
    else
        LOGD("%s fail to find eng_test_camera_close \n", op);
    return camera_show_verdict(verdict);
}
