// The handset's own root, "/": every path is used as it stands, and the file calls are the
// kernel's. A handset build has no simulated roots (it has no emulation to run one), so
// HANDSET_ROOT means nothing to it.
#include <fcntl.h>

#include "platform/paths.h"

const char *handset_root() {
    return "";
}

int handset_check_root(const char *root, std::string *why) {
    if (!root || !*root) return 0;
    if (why) *why = std::string(root) + ": a handset build runs in the handset's own root \"/\"";
    return -1;
}

int handset_statfs(const char *path, struct statfs *st) {
    return statfs(path, st);
}

int handset_open(const char *path, int flags, mode_t mode) {
    return open(path, flags | O_CLOEXEC, mode);
}
