// Rotating the handset log of a served root (see log_rotation.h).
#include "sim/core/log_rotation.h"

#include <cstdio>
#include <sys/stat.h>

std::string sim_log_file(const std::string &root) {
    return root + "/sim/log/main.log";
}

std::string sim_rotated_log_file(const std::string &root) {
    return sim_log_file(root) + ".1";
}

int sim_rotate_log_if_full(const std::string &root, long limit) {
    if (limit <= 0) return 0;
    std::string file = sim_log_file(root);
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || st.st_size < limit) return 0;
    // The writers make the new file themselves at their next line.
    return rename(file.c_str(), sim_rotated_log_file(root).c_str()) == 0 ? 1 : -1;
}
