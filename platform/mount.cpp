// The mount table and the mount that holds a path, shared by both builds: see mount.h. Mounting
// and unmounting are the backend's.
#include "platform/mount.h"

#include <sstream>
#include <vector>

#include "platform/backend.h"
#include "platform/paths.h"

namespace {

const char kMountTable[] = "/proc/mounts";

// `dir` holds `path` when it is the path itself or one of its folders.
bool holds(const std::string &dir, const std::string &path) {
    if (dir == "/") return path[0] == '/';
    return path.compare(0, dir.size(), dir) == 0 &&
           (path.size() == dir.size() || path[dir.size()] == '/');
}

}  // namespace

std::vector<HandsetMount> mount_table_parse(const std::string &text) {
    std::vector<HandsetMount> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        HandsetMount m;
        std::string options;
        if (!(fields >> m.device >> m.dir >> m.type >> options)) continue;
        m.read_only = options == "ro" || options.compare(0, 3, "ro,") == 0;
        out.push_back(m);
    }
    return out;
}

std::string mount_path_clean(const char *path) {
    std::string p = path ? path : "";
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string handset_mount_table() {
    char buf[16384];
    if (handset_read_file(kMountTable, buf, sizeof buf) < 0) return "";
    return buf;
}

int handset_find_mount(const char *path, HandsetMount *out) {
    std::string p = mount_path_clean(path);
    if (p.empty() || p[0] != '/') return -1;
    int best = -1;
    std::vector<HandsetMount> table = mount_table_parse(handset_mount_table());
    for (size_t i = 0; i < table.size(); i++) {
        if (!holds(table[i].dir, p)) continue;
        // The longest mount point wins; of equal ones the later mount covers the earlier.
        if (best < 0 || table[i].dir.size() >= table[(size_t)best].dir.size()) best = (int)i;
    }
    if (best < 0) return -1;
    if (out) *out = table[(size_t)best];
    return 0;
}
