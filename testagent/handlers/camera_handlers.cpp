// The camera command. The test works through the platform camera library, which exports three
// test-mode functions under their C++ symbol texts: enter the test mode with a sensor, fetch
// one captured image into a buffer, leave the test mode. The library is found like a hardware
// module, loaded at run time and kept for the life of the program.
//
// A function that could not be looked up stays empty, and the sub-command that needs it fails
// with -1 instead of calling it. The dispatcher hands over only payloads that hold every byte
// of a known sub-command (see core/command_table.cpp).
#include "testagent/devices/camera_lib.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/properties.h"
#include "testagent/core/agent_log.h"
#include "testagent/handlers/handlers.h"

namespace {

enum {
    CAM_ENTER_TESTMODE = 0x01,
    CAM_CAPTURE = 0x02,
    CAM_LEAVE_TESTMODE = 0x03,
    CAM_SELECT_SENSOR = 0x04,
};

constexpr int IMAGE_WIDTH = 640;
constexpr int IMAGE_HEIGHT = 480;
constexpr int IMAGE_BYTES = IMAGE_WIDTH * IMAGE_HEIGHT * 2;
constexpr int CAPTURE_RSP_BYTES = 768;  // the start of the image the station checks
constexpr size_t LIB_PATH_SIZE = 200;

// What the library's test mode is told besides the sensor and the image size.
constexpr int TESTMODE_ARG0 = 12;
constexpr int TESTMODE_ARG1 = 4;
constexpr int TESTMODE_ARG2 = 0;

const char kModuleName[] = "camera";
const char *const kVariantProps[] = {"ro.hardware", "ro.product.board", "ro.board.platform",
                                     "ro.arch"};
const char *const kLibDirs[] = {"/vendor/lib/hw", "/system/lib/hw"};

const char kSetTestmodeSym[] = "_Z21autotest_set_testmodeiiiiii";
const char kCamFromBufSym[] = "_Z21autotest_cam_from_bufPPviPi";
const char kCloseTestmodeSym[] = "_Z23autotest_close_testmodev";

typedef int (*SetTestmodeFn)(int, int, int, int, int, int);
typedef int (*CamFromBufFn)(void **, int, int *);
typedef int (*CloseTestmodeFn)();

struct CameraLibrary {
    char path[LIB_PATH_SIZE];
    void *handle;
    SetTestmodeFn set_testmode;
    CamFromBufFn cam_from_buf;
    CloseTestmodeFn close_testmode;
    int sensor_id;
};
CameraLibrary s_cam;

bool readable(const char *path) {
    return handset_access(path, R_OK) == 0;
}

// Frees the image buffer on every way out of the handler.
struct ImageBuffer {
    unsigned char *data = static_cast<unsigned char *>(calloc(1, IMAGE_BYTES));
    ~ImageBuffer() { free(data); }
};

int enter_testmode() {
    loadlibrary_camera_so();
    if (!s_cam.set_testmode) {
        ERRMSG("no autotest_set_testmode in the camera library\n");
        return -1;
    }
    int r = s_cam.set_testmode(TESTMODE_ARG0, TESTMODE_ARG1, TESTMODE_ARG2, s_cam.sensor_id,
                               IMAGE_WIDTH, IMAGE_HEIGHT);
    return r < 0 ? -1 : 0;
}

int capture(unsigned char *image, uint8_t *rsp, int rsp_size) {
    if (!s_cam.cam_from_buf) {
        ERRMSG("no autotest_cam_from_buf in the camera library\n");
        return -1;
    }
    if (rsp_size < CAPTURE_RSP_BYTES) {
        ERRMSG("response area of %d bytes cannot take %d\n", rsp_size, CAPTURE_RSP_BYTES);
        return -1;
    }
    // The library may hand back a buffer of its own in place of ours; the bytes are taken from
    // wherever the pointer designates after the call.
    void *buf = image;
    int image_size = 0;
    int r = s_cam.cam_from_buf(&buf, IMAGE_BYTES, &image_size);
    INFMSG("testmipiCamParal  rec_image_size = %d\n", image_size);
    if (r < 0) return -1;
    if (!buf) {
        ERRMSG("the camera library returned no image buffer\n");
        return -1;
    }
    memcpy(rsp, buf, CAPTURE_RSP_BYTES);
    return CAPTURE_RSP_BYTES;
}

int leave_testmode() {
    s_cam.sensor_id = 0;
    if (!s_cam.close_testmode) {
        ERRMSG("no autotest_close_testmode in the camera library\n");
        return -1;
    }
    return s_cam.close_testmode() < 0 ? -1 : 0;
}

}  // namespace

int cameraFindLibrary(char *path, size_t size) {
    if (!path) return 1;
    for (const char *prop : kVariantProps) {
        char value[PROPERTY_VALUE_MAX];
        if (property_get(prop, value, "") <= 0) continue;
        for (const char *dir : kLibDirs) {
            snprintf(path, size, "%s/%s.%s.so", dir, kModuleName, value);
            if (readable(path)) return 0;
        }
    }
    snprintf(path, size, "%s/%s.default.so", kLibDirs[0], kModuleName);
    if (readable(path)) return 0;
    // The last choice stands whether it exists or not: loading it reports the failure.
    snprintf(path, size, "%s/%s.default.so", kLibDirs[1], kModuleName);
    return 0;
}

int loadlibrary_camera_so() {
    s_cam.set_testmode = nullptr;
    s_cam.cam_from_buf = nullptr;
    s_cam.close_testmode = nullptr;
    cameraFindLibrary(s_cam.path, sizeof s_cam.path);
    DBGMSG("path =%s\n", s_cam.path);

    // A library already loaded comes back as the same handle.
    void *handle = dlopen(handset_path(s_cam.path).c_str(), RTLD_NOW);
    if (!handle) {
        ERRMSG("dlopen '%s' fail: %s\n", s_cam.path, dlerror());
        return -1;
    }
    auto set_testmode = reinterpret_cast<SetTestmodeFn>(dlsym(handle, kSetTestmodeSym));
    if (!set_testmode) {
        ERRMSG("dlsym '%s' fail: %s\n", kSetTestmodeSym, dlerror());
        dlclose(handle);
        return -1;
    }
    s_cam.handle = handle;
    s_cam.set_testmode = set_testmode;
    // Both are looked up, so that a library lacking one still serves the other.
    s_cam.cam_from_buf = reinterpret_cast<CamFromBufFn>(dlsym(handle, kCamFromBufSym));
    if (!s_cam.cam_from_buf) ERRMSG("dlsym '%s' fail: %s\n", kCamFromBufSym, dlerror());
    s_cam.close_testmode = reinterpret_cast<CloseTestmodeFn>(dlsym(handle, kCloseTestmodeSym));
    if (!s_cam.close_testmode) ERRMSG("dlsym '%s' fail: %s\n", kCloseTestmodeSym, dlerror());
    if (!s_cam.cam_from_buf || !s_cam.close_testmode) return -1;
    return 0;
}

int testmipiCamParal(const uint8_t *data, int data_len, uint8_t *rsp, int rsp_size) {
    ImageBuffer image;
    FunTrace trace(__func__);
    // Only the sensor selection comes with byte 1.
    INFMSG("testmipiCamParal  data[0] = %d, data[1] = %d,  rsp_size =%d, sensor_id=%d \n", data[0],
           data_len > 1 ? data[1] : 0, rsp_size, s_cam.sensor_id);
    int ret = -1;
    if (!image.data) {
        ERRMSG("no memory for the image buffer: %s\n", strerror(errno));
    } else {
        switch (data[0]) {
            case CAM_ENTER_TESTMODE:
                ret = enter_testmode();
                break;
            case CAM_CAPTURE:
                ret = capture(image.data, rsp, rsp_size);
                break;
            case CAM_LEAVE_TESTMODE:
                ret = leave_testmode();
                break;
            case CAM_SELECT_SENSOR:
                s_cam.sensor_id = data[1];
                ret = 0;
                break;
            default:
                break;
        }
    }
    return ret;
}
