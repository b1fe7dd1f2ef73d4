// factorymenu entry. (The menus arrive with the menu core; for now the program only checks
// that it runs inside a handset and says so.)
#include <cstdio>

#include "platform/log.h"
#include "platform/paths.h"

int main() {
    if (handset_require_root("factorymenu") != 0) return 1;
    android_log_print(ANDROID_LOG_DEBUG, "FACTORY", "factorymenu started\n\n");
    printf("factorymenu: started (menus not built yet)\n");
    return 0;
}
