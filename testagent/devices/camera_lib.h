// The camera library binding behind the camera command: finding the platform's camera
// hardware library, loading it and looking up its three test-mode functions.
#pragma once

#include <cstddef>

// Chooses the library path into `path` (`size` bytes, 200 in use): "camera.<variant>.so" for
// the first of ro.hardware, ro.product.board, ro.board.platform, ro.arch with a readable
// library in /vendor/lib/hw or /system/lib/hw, else camera.default.so from the first of the
// two folders that has it, else /system/lib/hw/camera.default.so. Returns 0 (1 without a
// buffer).
int cameraFindLibrary(char *path, size_t size);
// Searches, loads and looks up the test functions. 0 when all three were found, -1 otherwise;
// a loaded library stays loaded.
int loadlibrary_camera_so();
