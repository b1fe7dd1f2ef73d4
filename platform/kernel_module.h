// Kernel module insertion and removal, and the platform's load_file.
//
// A host build never touches the machine's kernel: inserting a module records it as the root's
// "sim/modules/NAME" (holding the parameters), and removing it deletes that file. The results
// are the kernel's: a second insertion fails with EEXIST, removing an absent module with ENOENT.
// The module name is the "name=" entry of the image's module information, as in a real .ko.
// When the root has an executable "sim/module_hooks/NAME.load" (or ".unload"), it is run after
// the change, so the simulator can make the driver's device nodes appear and disappear.
// A module that is still in use ("sim/modules/NAME.busy" exists) refuses removal with EAGAIN;
// when that file holds a number N, only the next N removals are refused.
#pragma once

#include <cstddef>

int kmod_init_module(const void *image, unsigned long len, const char *params);
int kmod_delete_module(const char *name, unsigned int flags);
// 1 when a module of that name is loaded ("/proc/modules" on a handset, the root's record in a
// host build), else 0.
int kmod_is_loaded(const char *name);
// Reads a whole file (handset path) into a malloc'ed buffer that ends in a NUL byte; stores its
// size. Returns nullptr on failure.
void *load_file(const char *path, unsigned int *size);
