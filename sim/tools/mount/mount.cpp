// mount [-r] [-w] [-t TYPE] [-o OPTIONS] DEVICE DIR: mounts the file system of DEVICE at DIR;
// without DEVICE and DIR it lists the mounts. In a host build the platform records the mount
// in the root and makes the device's files appear at DIR (see platform/mount.h), never
// touching the machine's own mounts. Paths are handset paths (or paths inside the root, as
// the shell hands them over).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <string>

#include "platform/mount.h"
#include "platform/paths.h"
#include "sim/tools/tool_support.h"

namespace {

const char kUsage[] =
    "usage: mount [-r] [-w] [-t TYPE] [-o OPTIONS] DEVICE DIR\n"
    "       mount\n"
    "Mounts the file system on DEVICE at the folder DIR (read-only with -r or -o ro); without\n"
    "arguments lists what is mounted.\n";

bool has_option(const std::string &options, const char *name) {
    size_t start = 0;
    while (start <= options.size()) {
        size_t end = options.find(',', start);
        if (end == std::string::npos) end = options.size();
        if (options.compare(start, end - start, name) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    if (tool_start(argc, argv, "mount", kUsage) != 0) return tool_exit_code;
    std::string type = "auto", options;
    unsigned long flags = 0;
    int opt;
    while ((opt = getopt(argc, argv, "rwt:o:")) != -1) {
        switch (opt) {
            case 'r':
                flags |= HANDSET_MS_RDONLY;
                break;
            case 'w':
                flags &= ~(unsigned long)HANDSET_MS_RDONLY;
                break;
            case 't':
                type = optarg;
                break;
            case 'o':
                options = optarg;
                break;
            default:
                fputs(kUsage, stderr);
                return 1;
        }
    }
    if (has_option(options, "ro")) flags |= HANDSET_MS_RDONLY;
    if (optind == argc) {
        fputs(handset_mount_table().c_str(), stdout);
        return 0;
    }
    if (argc - optind != 2) {
        fputs(kUsage, stderr);
        return 1;
    }
    std::string device = handset_unresolve(argv[optind]);
    std::string dir = handset_unresolve(argv[optind + 1]);
    if (handset_mount(device.c_str(), dir.c_str(), type.c_str(), flags) != 0) {
        tool_error("mount", "mounting %s on %s failed: %s", device.c_str(), dir.c_str(),
                   strerror(errno));
        return 255;
    }
    return 0;
}
