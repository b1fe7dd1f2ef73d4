// rmmod NAME...: removes loaded kernel modules by name (a path or a ".ko" suffix is dropped,
// as the handset's tool does). Removing a module that is not loaded fails with "No such file
// or directory", the kernel's answer.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/kernel_module.h"
#include "sim/tools/tool_support.h"

namespace {

const char kUsage[] =
    "usage: rmmod [-f] NAME...\n"
    "Removes the loaded kernel modules NAME (a file name such as wlan.ko is taken as wlan).\n";

std::string module_name(const char *arg) {
    std::string name(arg);
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".ko") == 0)
        name.resize(name.size() - 3);
    return name;
}

}  // namespace

int main(int argc, char **argv) {
    if (tool_start(argc, argv, "rmmod", kUsage) != 0) return tool_exit_code;
    int rc = 0, names = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-f") == 0 || strcmp(argv[i], "-w") == 0) continue;
        names++;
        std::string name = module_name(argv[i]);
        if (kmod_delete_module(name.c_str(), 0) != 0)
            rc = tool_error("rmmod", "delete_module '%s' failed (%s)", name.c_str(),
                            strerror(errno));
    }
    if (names == 0) {
        fputs(kUsage, stderr);
        return 1;
    }
    return rc;
}
