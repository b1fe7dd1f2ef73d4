// Hardware module loader: see hw_module.h.
#include "platform/hw_module.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/properties.h"

namespace {

const char *const kVariantKeys[] = {"ro.hardware", "ro.product.board", "ro.board.platform",
                                    "ro.arch"};
// Both folders are tried for one variant before the next variant, so a system library of an
// earlier variant wins over a vendor one of a later variant.
const char *const kFolders[] = {"/vendor/lib/hw", "/system/lib/hw"};

bool find_library(const std::string &name, const char *variant, std::string &out) {
    for (const char *folder : kFolders) {
        std::string path = std::string(folder) + "/" + name + "." + variant + ".so";
        if (handset_access(path.c_str(), R_OK) == 0) {
            // dlopen takes its path as given, so the caller gets the result of handset_path, not
            // the path built here.
            out = handset_path(path);
            return true;
        }
    }
    return false;
}

int load(const char *id, const std::string &path, const hw_module_t **module) {
    // RTLD_NOW makes a library with unresolved functions fail here instead of at a later call.
    void *handle = dlopen(path.c_str(), RTLD_NOW);
    if (!handle) {
        android_log_print(ANDROID_LOG_ERROR, "HAL", "load: module=%s\n%s", path.c_str(), dlerror());
        return -EINVAL;
    }
    auto *hmi = static_cast<hw_module_t *>(dlsym(handle, HAL_MODULE_INFO_SYM_AS_STR));
    // The id must equal the class alone: class "audio" with instance "primary" loads
    // "audio.primary.<variant>.so", whose record still says "audio".
    if (!hmi || hmi->tag != HARDWARE_MODULE_TAG || !hmi->id || strcmp(id, hmi->id) != 0) {
        android_log_print(ANDROID_LOG_ERROR, "HAL", "load: couldn't find a valid module %s in %s",
                          id, path.c_str());
        dlclose(handle);
        return -EINVAL;
    }
    // The record lies inside the library, so the handle stays open on success.
    hmi->dso = handle;
    *module = hmi;
    return 0;
}

}  // namespace

int hw_get_module_by_class(const char *class_id, const char *inst, const hw_module_t **module) {
    if (!class_id || !module) return -EINVAL;
    std::string name = class_id;
    if (inst && *inst) name += std::string(".") + inst;
    std::string path;
    char variant[PROPERTY_VALUE_MAX];
    for (const char *key : kVariantKeys) {
        // The first library found decides the result: if it fails to load, no later variant is
        // tried.
        if (property_get(key, variant, nullptr) > 0 && find_library(name, variant, path))
            return load(class_id, path, module);
    }
    if (find_library(name, "default", path)) return load(class_id, path, module);
    return -ENOENT;
}

int hw_get_module(const char *id, const hw_module_t **module) {
    return hw_get_module_by_class(id, nullptr, module);
}
