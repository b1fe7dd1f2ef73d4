// The camera library binding: see camera_lib.h. The library is found like a hardware module
// and loaded at run time; a library once loaded is kept for the life of the program, and
// loading it again gives back the same handle.
#include "testagent/devices/camera_lib.h"

#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/properties.h"
#include "testagent/core/agent_log.h"

namespace {

constexpr size_t LIB_PATH_SIZE = 200;

const char kModuleName[] = "camera";
const char *const kVariantProps[] = {"ro.hardware", "ro.product.board", "ro.board.platform",
                                     "ro.arch"};
const char *const kLibDirs[] = {"/vendor/lib/hw", "/system/lib/hw"};

const char kSetTestmodeSym[] = "_Z21autotest_set_testmodeiiiiii";
const char kCamFromBufSym[] = "_Z21autotest_cam_from_bufPPviPi";
const char kCloseTestmodeSym[] = "_Z23autotest_close_testmodev";

struct CameraLibrary {
    char path[LIB_PATH_SIZE];
    void *handle;
    CameraTestFunctions fns;
};
CameraLibrary s_cam;

bool readable(const char *path) {
    return handset_access(path, R_OK) == 0;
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
    CameraTestFunctions &fns = s_cam.fns;
    fns = CameraTestFunctions{};
    cameraFindLibrary(s_cam.path, sizeof s_cam.path);
    DBGMSG("path =%s\n", s_cam.path);

    // A library already loaded comes back as the same handle.
    void *handle = dlopen(handset_path(s_cam.path).c_str(), RTLD_NOW);
    if (!handle) {
        ERRMSG("dlopen '%s' fail: %s\n", s_cam.path, dlerror());
        return -1;
    }
    auto set_testmode = reinterpret_cast<CameraSetTestmodeFn>(dlsym(handle, kSetTestmodeSym));
    if (!set_testmode) {
        ERRMSG("dlsym '%s' fail: %s\n", kSetTestmodeSym, dlerror());
        dlclose(handle);
        return -1;
    }
    s_cam.handle = handle;
    fns.set_testmode = set_testmode;
    // Both are looked up, so that a library lacking one still serves the other.
    fns.cam_from_buf = reinterpret_cast<CameraFromBufFn>(dlsym(handle, kCamFromBufSym));
    if (!fns.cam_from_buf) ERRMSG("dlsym '%s' fail: %s\n", kCamFromBufSym, dlerror());
    fns.close_testmode = reinterpret_cast<CameraCloseTestmodeFn>(dlsym(handle, kCloseTestmodeSym));
    if (!fns.close_testmode) ERRMSG("dlsym '%s' fail: %s\n", kCloseTestmodeSym, dlerror());
    if (!fns.cam_from_buf || !fns.close_testmode) return -1;
    return 0;
}

const CameraTestFunctions &cameraTestFunctions() {
    return s_cam.fns;
}
