// Kernel modules of a handset: the kernel's own module calls (see kernel_module.h).
#include "platform/kernel_module.h"

#include <cstdio>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

// Hands insertion and removal straight to the kernel through syscall, so a failure comes back as
// -1 with errno set, and finds loaded modules by scanning the kernel's own list.
int kmod_init_module(const void *image, unsigned long len, const char *params) {
    return (int)syscall(SYS_init_module, image, len, params ? params : "");
}

int kmod_delete_module(const char *name, unsigned int flags) {
    return (int)syscall(SYS_delete_module, name, flags);
}

int kmod_is_loaded(const char *name) {
    if (!name || !*name || strchr(name, '/')) return 0;
    FILE *f = fopen("/proc/modules", "r");
    if (!f) return 0;
    char line[256];
    // The match needs a space right after these n characters, so "foo" does not match a line for
    // "foobar".
    size_t n = strlen(name);
    int found = 0;
    while (!found && fgets(line, sizeof line, f)) found = !strncmp(line, name, n) && line[n] == ' ';
    fclose(f);
    return found;
}
