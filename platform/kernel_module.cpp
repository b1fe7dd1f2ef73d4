// The platform's load_file, shared by both builds; inserting and removing modules is the
// backend's (see kernel_module.h).
#include "platform/kernel_module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/paths.h"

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
