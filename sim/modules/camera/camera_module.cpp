// The simulated camera hardware library: the factory menu's preview entries (C names, looked
// up by name) and the agent's three test-mode functions (C++ functions, so that their symbols
// are the compiler's own mangled texts the agent looks up).
//
// The preview is not drawn: its state goes into the root's "sim/camera/" files ("preview":
// front, back or off; "flash": on or off) for tests and the web view. The test mode records
// its arguments in "sim/camera/testmode" and a capture fills the caller's buffer with the
// colour-bar test image of camera_defaults.h. Variants of the library built without some
// entries (CAMERA_WITHOUT_*) stand for handsets whose library lacks them.
//
// Settings come from the root's "sim/camera.json" (see camera_defaults.h), read at each call;
// calls are logged under the tag "camera_sim".
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "sim/modules/camera/camera_defaults.h"
#include "sim/modules/sim_module.h"

#define EXPORT __attribute__((visibility("default")))

namespace {

const char kTag[] = "camera_sim";

struct CameraState {
    std::mutex lock;
    bool testmode = false;
    int sensor = 0;
    bool preview = false;
};
CameraState s_cam;

nlohmann::json settings() {
    return simmod::config("camera", kCameraDefaults);
}

int setting_int(const nlohmann::json &cfg, const char *key, int fallback) {
    auto it = cfg.find(key);
    return it != cfg.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

bool sensor_present(const nlohmann::json &cfg, int sensor) {
    auto it = cfg.find("sensors");
    if (it == cfg.end() || !it->is_array()) return false;
    for (const auto &s : *it)
        if (s.is_number_integer() && s.get<int>() == sensor) return true;
    return false;
}

void state_file(const char *name, const std::string &text) {
    simmod::write_file(std::string("/sim/camera/") + name, text + "\n");
}

}  // namespace

// ---- agent test mode ----

#ifndef CAMERA_WITHOUT_TESTMODE
EXPORT int autotest_set_testmode(int a, int b, int c, int sensor, int width, int height) {
    nlohmann::json cfg = settings();
    std::lock_guard<std::mutex> g(s_cam.lock);
    simmod::log(kTag, "set_testmode(%d, %d, %d, sensor %d, %dx%d)", a, b, c, sensor, width, height);
    if (!sensor_present(cfg, sensor)) {
        simmod::log(kTag, "no sensor %d", sensor);
        return -1;
    }
    int result = setting_int(cfg, "testmode_result", 0);
    if (result < 0) return result;
    s_cam.testmode = true;
    s_cam.sensor = sensor;
    char text[96];
    snprintf(text, sizeof text, "%d %d %d %d %d %d", a, b, c, sensor, width, height);
    state_file("testmode", text);
    return result;
}
#endif

#ifndef CAMERA_WITHOUT_CAPTURE
EXPORT int autotest_cam_from_buf(void **buf, int size, int *image_size) {
    nlohmann::json cfg = settings();
    std::lock_guard<std::mutex> g(s_cam.lock);
    if (!s_cam.testmode) {
        simmod::log(kTag, "capture outside the test mode");
        return -1;
    }
    int result = setting_int(cfg, "capture_result", 0);
    if (result < 0) return result;
    if (!buf || !*buf || size < 0) return -1;
    unsigned char *out = static_cast<unsigned char *>(*buf);
    // Row after row of the same bars: fill one row, then copy it on.
    int row_bytes = CAMERA_IMAGE_WIDTH * 2;
    int filled = std::min(size, CAMERA_IMAGE_BYTES);
    for (int x = 0; x < CAMERA_IMAGE_WIDTH && x * 2 + 1 < filled; x++) {
        unsigned short px = camera_test_pixel(s_cam.sensor, x);
        out[x * 2] = (unsigned char)(px & 0xff);
        out[x * 2 + 1] = (unsigned char)(px >> 8);
    }
    for (int off = row_bytes; off < filled; off += row_bytes)
        memcpy(out + off, out, (size_t)std::min(row_bytes, filled - off));
    if (image_size) *image_size = setting_int(cfg, "image_size", CAMERA_IMAGE_BYTES);
    simmod::log(kTag, "capture from sensor %d: %d bytes", s_cam.sensor, filled);
    return result;
}
#endif

#ifndef CAMERA_WITHOUT_CLOSE
EXPORT int autotest_close_testmode() {
    std::lock_guard<std::mutex> g(s_cam.lock);
    simmod::log(kTag, "close_testmode");
    s_cam.testmode = false;
    state_file("testmode", "off");
    return 0;
}
#endif

// ---- factory menu preview ----

extern "C" {

EXPORT int eng_test_camera_init(int camera) {
    nlohmann::json cfg = settings();
    std::lock_guard<std::mutex> g(s_cam.lock);
    // Camera 1 is the front camera, sensor 1; camera 0 the back one, sensor 0.
    int sensor = camera == 1 ? 1 : 0;
    simmod::log(kTag, "camera_init(%d)", camera);
    if (!sensor_present(cfg, sensor)) {
        simmod::log(kTag, "no sensor %d", sensor);
        return -1;
    }
    s_cam.preview = true;
    state_file("preview", camera == 1 ? "front" : "back");
    return 0;
}

#ifndef CAMERA_WITHOUT_FLASH
EXPORT int eng_test_flashlight_ctrl(int on) {
    nlohmann::json cfg = settings();
    simmod::log(kTag, "flashlight_ctrl(%d)", on);
    int result = setting_int(cfg, "flash_result", 0);
    if (result != 0) return result;
    state_file("flash", on ? "on" : "off");
    return 0;
}
#endif

#ifndef CAMERA_WITHOUT_CLOSE
EXPORT int eng_test_camera_close() {
    std::lock_guard<std::mutex> g(s_cam.lock);
    simmod::log(kTag, "camera_close");
    s_cam.preview = false;
    state_file("preview", "off");
    return 0;
}
#endif

}  // extern "C"
