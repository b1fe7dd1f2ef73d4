// Hardware modules: the loader and the common module and device records.
//
// A module is a shared library "<id>.<variant>.so" in the handset's "/system/lib/hw" (or
// "/vendor/lib/hw") that exports its module record under the symbol "HMI". The variant is the
// first of the properties ro.hardware, ro.product.board, ro.board.platform, ro.arch that names
// an existing library, then "default". The interfaces of the modules the programs use are in
// platform/hw/.
#pragma once

#include <cstdint>

#define MAKE_TAG_CONSTANT(A, B, C, D) (((A) << 24) | ((B) << 16) | ((C) << 8) | (D))
#define HARDWARE_MODULE_TAG MAKE_TAG_CONSTANT('H', 'W', 'M', 'T')
#define HARDWARE_DEVICE_TAG MAKE_TAG_CONSTANT('H', 'W', 'D', 'T')
#define HARDWARE_MAKE_API_VERSION(maj, min) ((((maj)&0xff) << 8) | ((min)&0xff))
#define HAL_MODULE_INFO_SYM HMI
#define HAL_MODULE_INFO_SYM_AS_STR "HMI"

struct hw_module_t;
struct hw_device_t;

struct hw_module_methods_t {
    int (*open)(const hw_module_t *module, const char *id, hw_device_t **device);
};

struct hw_module_t {
    uint32_t tag;
    uint16_t module_api_version;
    uint16_t hal_api_version;
    const char *id;
    const char *name;
    const char *author;
    hw_module_methods_t *methods;
    void *dso;
    uint32_t reserved[32 - 7];
};

struct hw_device_t {
    uint32_t tag;
    uint32_t version;
    hw_module_t *module;
    uint32_t reserved[12];
    int (*close)(hw_device_t *device);
};

// Returns 0 and the module record, or a negative errno value (-ENOENT when no library exists,
// -EINVAL when it has no valid record).
int hw_get_module(const char *id, const hw_module_t **module);
int hw_get_module_by_class(const char *class_id, const char *inst, const hw_module_t **module);
