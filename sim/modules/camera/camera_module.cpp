// The simulated camera hardware library: the factory menu's preview entries (C names, looked
// up by name) and the agent's three test-mode functions (C++ functions, so that their symbols
// are the compiler's own mangled texts the agent looks up).
//
// The preview is painted into the display while it runs (see the painter below), and its
// state goes into the root's "sim/camera/" files ("preview": front, back or off; "flash": on or
// off) for tests and the web view. The test mode records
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
#include <thread>
#include <vector>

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

// ---- the live preview on the display ----
//
// A handset's camera shows its preview on the display itself. Here a painter thread draws the
// sensor's colour bars (as in the test image), drifting sideways from frame to frame so that a
// live preview is told from a still picture, ten times a second into the framebuffer half the
// display shows (the root's "dev/graphics/fb0" and its sidecars), from the third text row down,
// 4:3 and as wide as the screen. The program's own drawing around it stays as it is; a library
// without a close entry leaves its preview running until the program ends, as on a handset.

constexpr int kPreviewTop = 70;  // below the title bar (two text rows)
constexpr int kPreviewFrameMs = 100;
constexpr int kPreviewDrift = 8;  // pixels per frame

struct Painter {
    std::mutex lock;
    std::condition_variable wake;
    std::thread thread;
    bool stop = false;
    ~Painter() { halt(); }  // at program exit for a library that was never closed

    void halt() {
        {
            std::lock_guard<std::mutex> g(lock);
            stop = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
    }
};
Painter s_painter;

long fb_value(const std::string &root, const char *name, long fallback) {
    std::ifstream in(root + "/sim/dev/graphics/fb0/" + name);
    long v;
    return in >> v ? v : fallback;
}

// One frame of the preview into the half on display. Reads the screen's geometry afresh, so a
// pan between frames only delays the picture by one frame.
void paint_frame(const std::string &root, int sensor, unsigned frame) {
    long xres = fb_value(root, "xres", 0), yres = fb_value(root, "yres", 0);
    long bpp = fb_value(root, "bits_per_pixel", 32);
    long line = fb_value(root, "line_length", xres * bpp / 8);
    long yoffset = fb_value(root, "yoffset", 0);
    long height = std::min(xres * 3 / 4, yres - 2 * kPreviewTop);
    if (xres <= 0 || height <= 0 || (bpp != 16 && bpp != 32)) return;
    int fd = open((root + "/dev/graphics/fb0").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<unsigned char> row((size_t)(xres * bpp / 8));
    for (long x = 0; x < xres; x++) {
        int image_x =
            (int)(((x * CAMERA_IMAGE_WIDTH / xres) + frame * kPreviewDrift) % CAMERA_IMAGE_WIDTH);
        unsigned short px = camera_test_pixel(sensor, image_x);
        unsigned char *p = &row[(size_t)(x * bpp / 8)];
        if (bpp == 16) {
            p[0] = (unsigned char)(px & 0xff);
            p[1] = (unsigned char)(px >> 8);
        } else {  // bytes red, green, blue, alpha
            p[0] = (unsigned char)(((px >> 11) & 0x1f) * 255 / 31);
            p[1] = (unsigned char)(((px >> 5) & 0x3f) * 255 / 63);
            p[2] = (unsigned char)((px & 0x1f) * 255 / 31);
            p[3] = 0xff;
        }
    }
    for (long y = 0; y < height; y++) {
        off_t at = (off_t)((yoffset + kPreviewTop + y) * line);
        if (pwrite(fd, row.data(), row.size(), at) != (ssize_t)row.size()) break;
    }
    close(fd);
}

// Starts painting the preview of `sensor`, replacing a preview that is running.
void preview_start(int sensor) {
    s_painter.halt();
    s_painter.stop = false;
    // The root is taken now: the painter never reads the environment, which the program may
    // change while it runs.
    std::string root = simmod::root();
    s_painter.thread = std::thread([root, sensor] {
        std::unique_lock<std::mutex> g(s_painter.lock);
        for (unsigned frame = 0; !s_painter.stop; frame++) {
            g.unlock();
            paint_frame(root, sensor, frame);
            g.lock();
            s_painter.wake.wait_for(g, std::chrono::milliseconds(kPreviewFrameMs),
                                    [] { return s_painter.stop; });
        }
    });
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
    preview_start(sensor);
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
    s_painter.halt();
    state_file("preview", "off");
    return 0;
}
#endif

}  // extern "C"
