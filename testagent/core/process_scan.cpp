// The process scan: see process_scan.h. A process may end while the scan reads its folder, so
// a status file that cannot be opened or read is logged and passed over, not fatal.
#include "testagent/core/process_scan.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "testagent/core/agent_log.h"

namespace {

// Only the numbered folders are processes.
bool is_process_entry(const struct dirent *de) {
    return de->d_type == DT_DIR && de->d_name[0] >= '0' && de->d_name[0] <= '9';
}

}  // namespace

int utilGetPidByName(const char *name) {
    UniqueDir dir(handset_opendir("/proc"));
    if (!dir.valid()) {
        ERRMSG("opendir '/proc' fail: %s(%d)\n", strerror(errno), errno);
        return -1;
    }
    while (struct dirent *de = readdir(dir.get())) {
        if (!is_process_entry(de)) continue;
        char path[128];
        if (snprintf(path, sizeof path, "/proc/%s/status", de->d_name) >= (int)sizeof path)
            continue;
        FILE *f = handset_fopen(path, "r");
        if (!f) {
            ERRMSG("Error opening '%s' (%s)", path, strerror(errno));
            continue;
        }
        char line[128];
        bool got = fgets(line, sizeof line, f) != nullptr;
        fclose(f);
        if (!got) {
            ERRMSG("Error fgets '%s' (%s)", path, strerror(errno));
            continue;
        }
        if (strstr(line, name)) return atoi(de->d_name);
    }
    return -1;
}
