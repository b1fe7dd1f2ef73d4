// lsmod: lists the kernel modules loaded in the simulated handset (those the platform
// recorded in the root's "sim/modules"), in the kernel's table form.
#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "sim/tools/tool_support.h"

namespace {

const char kUsage[] = "usage: lsmod\nLists the loaded kernel modules.\n";

}  // namespace

int main(int argc, char **argv) {
    if (tool_start(argc, argv, "lsmod", kUsage) != 0) return tool_exit_code;
    std::vector<std::string> names;
    if (UniqueDir d(handset_opendir("/sim/modules")); d.valid()) {
        while (struct dirent *e = readdir(d.get()))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    std::sort(names.begin(), names.end());
    printf("Module                  Size  Used by\n");
    for (const auto &n : names) {
        struct stat st;
        long size = handset_stat(("/sim/modules/" + n).c_str(), &st) == 0 ? (long)st.st_size : 0;
        printf("%-20s %7ld  0\n", n.c_str(), size);
    }
    return 0;
}
