// testagent entry. (The agent's main loop arrives with the agent core; for now the program
// only checks that it runs inside a handset and says so.)
#include <cstdio>

#include "platform/log.h"
#include "platform/paths.h"

int main() {
    if (handset_require_root("testagent") != 0) return 1;
    android_log_print(ANDROID_LOG_INFO, "AutoTst", "testagent started");
    printf("testagent: started (no handlers yet)\n");
    return 0;
}
