// insmod FILE [PARAMETERS...]: inserts a kernel module image. In a host build the platform
// records the module in the root (never the machine's kernel), with the kernel's answers: a
// module that is already loaded fails with "File exists".
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel_module.h"
#include "sim/tools/tool_support.h"

namespace {

const char kUsage[] =
    "usage: insmod FILE [PARAMETER=VALUE ...]\n"
    "Inserts the kernel module image FILE (a handset path) with the given parameters.\n";

}  // namespace

int main(int argc, char **argv) {
    if (tool_start(argc, argv, "insmod", kUsage) != 0) return tool_exit_code;
    if (argc < 2) {
        fputs(kUsage, stderr);
        return 1;
    }
    std::string params;
    for (int i = 2; i < argc; i++) params += std::string(i > 2 ? " " : "") + argv[i];
    unsigned int size = 0;
    void *image = load_file(argv[1], &size);
    if (!image) return tool_error("insmod", "can't read '%s': %s", argv[1], strerror(errno));
    int rc = kmod_init_module(image, size, params.c_str());
    int saved = errno;
    free(image);
    if (rc != 0)
        return tool_error("insmod", "init_module '%s' failed (%s)", argv[1], strerror(saved));
    return 0;
}
