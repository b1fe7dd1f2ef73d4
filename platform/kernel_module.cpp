// Kernel modules: see kernel_module.h.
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

#ifdef HANDSET_TARGET
#include <sys/syscall.h>
#endif

#ifndef HANDSET_TARGET  // the emulation's helpers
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
#endif

int kmod_init_module(const void *image, unsigned long len, const char *params) {
#ifdef HANDSET_TARGET
    return (int)syscall(SYS_init_module, image, len, params ? params : "");
#else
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
#endif
}

int kmod_delete_module(const char *name, unsigned int flags) {
#ifdef HANDSET_TARGET
    return (int)syscall(SYS_delete_module, name, flags);
#else
    (void)flags;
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
#endif
}

int kmod_is_loaded(const char *name) {
    if (!name || !*name || strchr(name, '/')) return 0;
#ifdef HANDSET_TARGET
    FILE *f = fopen("/proc/modules", "r");
    if (!f) return 0;
    char line[256];
    size_t n = strlen(name);
    int found = 0;
    while (!found && fgets(line, sizeof line, f)) found = !strncmp(line, name, n) && line[n] == ' ';
    fclose(f);
    return found;
#else
    return handset_access((std::string("/sim/modules/") + name).c_str(), F_OK) == 0;
#endif
}

void *load_file(const char *path, unsigned int *size) {
    FILE *f = handset_fopen(path, "rb");
    if (!f) return nullptr;
    std::string data;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    fclose(f);
    char *out = static_cast<char *>(malloc(data.size() + 1));
    if (!out) return nullptr;
    memcpy(out, data.data(), data.size());
    out[data.size()] = '\0';
    if (size) *size = (unsigned int)data.size();
    return out;
}
