// factorymenu entry: the start-up sequence, then the root menu for the life of the handset.
//
// The order matters: the co-processor capture starts first so its file is named by the start
// time; the screen shows only the background until the stored verdicts are loaded and the
// background threads run; the text layer appears right before the first menu.
#include <csignal>
#include <mutex>
#include <pthread.h>

#include "factorymenu/core/cp2_log.h"
#include "factorymenu/core/menus.h"
#include "factorymenu/core/tables.h"
#include "factorymenu/core/whole_phone.h"
#include "factorymenu/factory_log.h"
#include "factorymenu/modem/modem.h"
#include "factorymenu/ui/ui.h"
#include "platform/paths.h"

// A background thread that is never joined; a failure to create it is ignored.
static void start_detached(void *(*body)(void *)) {
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_create(&thread, &attr, body, nullptr);
    pthread_attr_destroy(&attr);
}

int main() {
    if (handset_require_root("factorymenu") != 0) return 2;
    // A modem channel whose peer went away must fail its exchange, not end the program.
    signal(SIGPIPE, SIG_IGN);

    cp2_log_start();
    LOGD("==== factory test start ====\n\n");
    ui_init();
    {
        std::lock_guard<std::mutex> guard(ui_lock());
        ui_redraw();
    }
    test_init();
    start_detached(modem_info_thread);
    start_detached(eng_bt_wifi_start);
    ui_set_text_visible(1);
    show_root_menu();
    return 0;
}
