// umount DIR: unmounts the file system mounted at DIR. In a host build the platform removes
// the root's record of the mount and puts the mount point's own folder back (see
// platform/mount.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/mount.h"
#include "platform/paths.h"
#include "sim/tools/tool_support.h"

namespace {

const char kUsage[] =
    "usage: umount DIR\n"
    "Unmounts the file system mounted at the folder DIR.\n";

}  // namespace

int main(int argc, char **argv) {
    if (tool_start(argc, argv, "umount", kUsage) != 0) return tool_exit_code;
    if (argc != 2 || argv[1][0] == '-') {
        fputs(kUsage, stderr);
        return 1;
    }
    std::string dir = handset_unresolve(argv[1]);
    if (handset_umount(dir.c_str()) != 0)
        return tool_error("umount", "%s: %s", dir.c_str(), strerror(errno));
    return 0;
}
