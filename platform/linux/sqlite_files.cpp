// SQLite's file calls on a handset: see sqlite_files.h. The kernel's own answers of its real
// mounts are what SQLite meets, so there is nothing to route.
#include "platform/sqlite_files.h"

int handset_sqlite_init() {
    return 0;
}
