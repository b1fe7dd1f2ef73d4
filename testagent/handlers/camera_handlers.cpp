// The camera command, through the test-mode functions of the platform camera library
// (devices/camera_lib.h): enter the test mode with a sensor, fetch one captured image into a
// buffer, leave the test mode.
//
// A function that could not be looked up stays empty, and the sub-command that needs it fails
// with -1 instead of calling it. The dispatcher hands over only payloads that hold every byte
// of a known sub-command (see core/command_table.cpp).
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "testagent/core/agent_log.h"
#include "testagent/devices/camera_lib.h"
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

// What the library's test mode is told besides the sensor and the image size.
constexpr int TESTMODE_ARG0 = 12;
constexpr int TESTMODE_ARG1 = 4;
constexpr int TESTMODE_ARG2 = 0;

// The sensor the next test mode is entered with.
int s_sensor_id;

// Frees the image buffer on every way out of the handler.
struct ImageBuffer {
    unsigned char *data = static_cast<unsigned char *>(calloc(1, IMAGE_BYTES));
    ~ImageBuffer() { free(data); }
};

int enter_testmode() {
    loadlibrary_camera_so();
    const CameraTestFunctions &lib = cameraTestFunctions();
    if (!lib.set_testmode) {
        ERRMSG("no autotest_set_testmode in the camera library\n");
        return -1;
    }
    int r = lib.set_testmode(TESTMODE_ARG0, TESTMODE_ARG1, TESTMODE_ARG2, s_sensor_id, IMAGE_WIDTH,
                             IMAGE_HEIGHT);
    return r < 0 ? -1 : 0;
}

int capture(unsigned char *image, uint8_t *rsp, int rsp_size) {
    const CameraTestFunctions &lib = cameraTestFunctions();
    if (!lib.cam_from_buf) {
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
    int r = lib.cam_from_buf(&buf, IMAGE_BYTES, &image_size);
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
    s_sensor_id = 0;
    const CameraTestFunctions &lib = cameraTestFunctions();
    if (!lib.close_testmode) {
        ERRMSG("no autotest_close_testmode in the camera library\n");
        return -1;
    }
    return lib.close_testmode() < 0 ? -1 : 0;
}

}  // namespace

int testmipiCamParal(const uint8_t *data, int data_len, uint8_t *rsp, int rsp_size) {
    ImageBuffer image;
    FunTrace trace(__func__);
    // Only the sensor selection comes with byte 1.
    INFMSG("testmipiCamParal  data[0] = %d, data[1] = %d,  rsp_size =%d, sensor_id=%d \n", data[0],
           data_len > 1 ? data[1] : 0, rsp_size, s_sensor_id);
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
                s_sensor_id = data[1];
                ret = 0;
                break;
            default:
                break;
        }
    }
    return ret;
}
