// The simulated camera library's settings and their defaults: a handset with a working back
// (sensor 0) and front (sensor 1) camera and a flashlight. The simulator's camera area writes
// the scenario's "camera" section into the root's "sim/camera.json", merged over these.
//
//   sensors          sensor ids that answer; entering the test mode with another id fails
//   image_size       the image size the capture reports (the test image is 640 x 480 RGB565,
//                    614400 bytes; a smaller or larger report only changes the reported size)
//   testmode_result  what entering the test mode answers when the sensor exists (<0: failure)
//   capture_result   what a capture answers in test mode (<0: failure)
//   flash_result     what switching the flashlight answers (non-zero: failure)
#pragma once

static const char kCameraDefaults[] = R"({
  "sensors": [0, 1],
  "image_size": 614400,
  "testmode_result": 0,
  "capture_result": 0,
  "flash_result": 0
})";

// The test image: eight vertical colour bars of 80 pixels, RGB565 little-endian, white to
// black for sensor 0 and black to white (the bars reversed) for sensor 1, so a capture shows
// which sensor took it.
#define CAMERA_IMAGE_WIDTH 640
#define CAMERA_IMAGE_HEIGHT 480
#define CAMERA_IMAGE_BYTES (CAMERA_IMAGE_WIDTH * CAMERA_IMAGE_HEIGHT * 2)
static const unsigned short kCameraBars[8] = {
    0xFFFF,  // white
    0xFFE0,  // yellow
    0x07FF,  // cyan
    0x07E0,  // green
    0xF81F,  // magenta
    0xF800,  // red
    0x001F,  // blue
    0x0000,  // black
};

// The pixel at column x of the test image taken with `sensor`.
static inline unsigned short camera_test_pixel(int sensor, int x) {
    int bar = (x / (CAMERA_IMAGE_WIDTH / 8)) % 8;
    return kCameraBars[sensor == 1 ? 7 - bar : bar];
}
