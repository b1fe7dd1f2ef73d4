// The receiver playback test: the sample plays through the earpiece receiver over and over
// until the operator has judged it.
//
// The mixer is set and the sample played with the platform's `tinymix` and `tinyplay` run
// through the shell; the card is found by its name in the kernel's sound directory. The stop
// flag is looked at between two playbacks only, so the verdict waits for the sample that is
// playing.
#include "factorymenu/items/receiver_item.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/types.h>
#include <thread>

#include "factorymenu/factory_log.h"
#include "factorymenu/items/items.h"
#include "factorymenu/ui/ui.h"
#include "platform/paths.h"
#include "platform/shell.h"

namespace {

constexpr size_t kCommandSize = 1024;
constexpr size_t kLinkTargetSize = 100;
// A run whose tools failed (no such card) is retried after this pause rather than at once, so
// a missing card does not keep the shell busy and flood the log while the operator judges.
constexpr int kRetryPauseMs = 500;

}  // namespace

int get_card_num_by_name(const char *name) {
    char path[128];
    snprintf(path, sizeof path, "/proc/asound/%s", name);
    char target[kLinkTargetSize + 1];
    ssize_t len = handset_readlink(path, target, sizeof target);  // at most 100 bytes
    target[len > 0 ? len : 0] = '\0';
    LOGD("%s: open %s len %d\n", "get_card_num_by_name", target, (int)len);
    if (len == 5 && strncmp(target, "card", 4) == 0 && target[4] >= '0' && target[4] <= '9')
        return target[4] - '0';
    return -1;
}

void playback_thread(PlayerControl *ctl) {
    static const char op[] = "playback_thread";
    const int card = get_card_num_by_name(RECEIVER_CARD_NAME);
    char cmd[kCommandSize];
    // Mixer control 0 to 2 and control 89 to 1 put the codec on the receiver path.
    snprintf(cmd, sizeof cmd, "tinymix -D %d 0 2;tinymix -D %d 89 1;%s %s -D %d", card, card,
             "tinyplay", RECEIVER_SAMPLE_FILE, card);
    while (ctl->stop.load() != 1) {
        int ret = shell_system(cmd);
        if (ret < 0) {
            LOGD("%s: Error[%d] [%s]\n", op, ret, strerror(errno));
        } else {
            LOGD("%s: OK\n", op);
        }
        if (ret != 0 && ctl->stop.load() != 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
    }
    snprintf(cmd, sizeof cmd, "tinymix -D %d 89 0;", card);
    shell_system(cmd);
}

TestResult test_receiver_start() {
    ui_clear_screen();
    ui_draw_title("- 听筒");
    ui_set_color(UI_COLOR_WHITE);
    ui_print_at(3, 0, "听筒中正在播放...");

    PlayerControl ctl;
    ctl.mode.store(1);
    ctl.stop.store(0);
    std::thread player(playback_thread, &ctl);
    TestResult verdict = ui_wait_verdict("成功", "失败", "返回");
    ctl.stop.store(1);
    player.join();
    return verdict;
}
