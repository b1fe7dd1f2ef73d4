// The sensor list file: see sensor_list.h.
#include "platform/hw/sensor_list.h"

#include <cstdlib>
#include <cstring>

// Cuts each line up in place, so the fields point into `line` and must be copied out before the
// next fgets.
int sensor_list_read(FILE *f, SensorListEntry *entries, int max) {
    int count = 0;
    char line[512];
    while (count < max && fgets(line, sizeof line, f)) {
        char *fields[7] = {nullptr};
        int n = 0;
        char *save = nullptr;
        for (char *t = strtok_r(line, "\t\n", &save); t && n < 7;
             t = strtok_r(nullptr, "\t\n", &save))
            fields[n++] = t;
        // Tested before `count` advances, so a rejected line takes no slot in `entries`.
        if (n < 6) continue;
        SensorListEntry &e = entries[count++];
        memset(&e, 0, sizeof e);
        e.handle = atoi(fields[0]);
        e.type = atoi(fields[1]);
        e.version = atoi(fields[2]);
        e.direct_status = atoi(fields[3]);
        e.service_status = atoi(fields[4]);
        snprintf(e.name, sizeof e.name, "%s", fields[5]);
        // With six fields the vendor becomes an empty string; longer text is cut to 63 characters
        // plus the terminator.
        snprintf(e.vendor, sizeof e.vendor, "%s", n > 6 ? fields[6] : "");
    }
    return count;
}
