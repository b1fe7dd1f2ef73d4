// Kernel modules of a host build: insertion and removal recorded in the root, never done (see
// kernel_module.h).
#include "platform/kernel_module.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/shell.h"

namespace {

// The "name=" entry of the module information, "" when the image has none.
std::string module_name(const void *image, unsigned long len) {
    const char *p = static_cast<const char *>(image);
    const char *end = p + len;
    for (const char *q = p; q + 5 <= end; q++) {
        if (memcmp(q, "name=", 5) != 0 || (q > p && q[-1] != '\0' && q[-1] != '\n')) continue;
        std::string name;
        for (const char *c = q + 5; c < end && *c && *c != '\n'; c++) name += *c;
        bool ok = !name.empty() && name.find('/') == std::string::npos && name != "..";
        return ok ? name : std::string();
    }
    return std::string();
}

// A module still in use: "NAME.busy" holds how many more removals it refuses (empty: all).
bool module_busy(const std::string &busy_file) {
    char text[32];
    int n = handset_read_file(busy_file.c_str(), text, sizeof text);
    if (n < 0) return false;
    int left = n > 0 ? atoi(text) : -1;
    if (left == 0) return false;
    if (left > 0) handset_write_file(busy_file.c_str(), std::to_string(left - 1).c_str());
    return true;
}

void run_hook(const std::string &name, const char *event) {
    std::string hook = "/sim/module_hooks/" + name + "." + event;
    if (handset_access(hook.c_str(), X_OK) == 0) shell_system(hook.c_str());
}

}  // namespace

int kmod_init_module(const void *image, unsigned long len, const char *params) {
    std::string name = module_name(image, len);
    if (name.empty()) {
        errno = ENOEXEC;
        return -1;
    }
    handset_mkdirs("/sim/modules");
    std::string entry = handset_path(("/sim/modules/" + name).c_str());
    FILE *f = fopen(entry.c_str(), "wx");
    if (!f) return -1;  // EEXIST when the module is already loaded, as the kernel says
    fprintf(f, "%s\n", params ? params : "");
    fclose(f);
    run_hook(name, "load");
    return 0;
}

int kmod_delete_module(const char *name, unsigned int) {
    if (!name || !*name || strchr(name, '/')) {
        errno = ENOENT;
        return -1;
    }
    std::string entry = std::string("/sim/modules/") + name;
    if (handset_access(entry.c_str(), F_OK) == 0 && module_busy(entry + ".busy")) {
        errno = EAGAIN;
        return -1;
    }
    if (handset_unlink(entry.c_str()) != 0) {
        errno = ENOENT;
        return -1;
    }
    run_hook(name, "unload");
    return 0;
}

int kmod_is_loaded(const char *name) {
    if (!name || !*name || strchr(name, '/')) return 0;
    return handset_access((std::string("/sim/modules/") + name).c_str(), F_OK) == 0;
}
