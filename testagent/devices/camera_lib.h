// The camera library binding behind the camera command: finding the platform's camera
// hardware library, loading it and looking up its three test-mode functions, which it exports
// under their C++ symbol texts.
#pragma once

#include <cstddef>

typedef int (*CameraSetTestmodeFn)(int, int, int, int, int, int);
typedef int (*CameraFromBufFn)(void **, int, int *);
typedef int (*CameraCloseTestmodeFn)();

// The test-mode functions of the library last loaded, each empty when it could not be looked
// up (all of them before the first load).
struct CameraTestFunctions {
    // Enters the test mode: three settings, the sensor, the image width and height.
    CameraSetTestmodeFn set_testmode;
    // Fetches one image: the buffer (which the library may replace with its own), the buffer's
    // size, and the size of the image captured.
    CameraFromBufFn cam_from_buf;
    // Leaves the test mode.
    CameraCloseTestmodeFn close_testmode;
};

// Chooses the library path into `path` (`size` bytes, 200 in use): "camera.<variant>.so" for
// the first of ro.hardware, ro.product.board, ro.board.platform, ro.arch with a readable
// library in /vendor/lib/hw or /system/lib/hw, else camera.default.so from the first of the
// two folders that has it, else /system/lib/hw/camera.default.so. Returns 0 (1 without a
// buffer).
int cameraFindLibrary(char *path, size_t size);
// Searches, loads and looks up the test functions. 0 when all three were found, -1 otherwise;
// a loaded library stays loaded.
int loadlibrary_camera_so();
// What the last loadlibrary_camera_so found.
const CameraTestFunctions &cameraTestFunctions();
