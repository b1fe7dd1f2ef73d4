// The Wi-Fi test: bring the wireless interface up with the platform's shell tools, scan with
// the supplicant and its command-line client, parse the result file into a small table, show
// it, and pass when the scan produced a result file of more than 110 bytes. The verdict is
// automatic; the whole-phone test takes what the last scan (normally the start-up's
// background one) left behind from wifi_result.
//
// One lock guards the scan state and the table: the parser fills them under it, and the item
// reads the state and draws the table under it. A second lock keeps scans apart, since two
// would share the interface, the driver and the result file.
#include "factorymenu/items/wifi_item.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "factorymenu/factory_log.h"
#include "factorymenu/items/items.h"
#include "factorymenu/ui/ui.h"
#include "platform/paths.h"
#include "platform/shell.h"

namespace {

const char kResultFile[] = "/data/misc/wifi/wifi_test.txt";
const char kScanCommand[] = "wpa_cli -iwlan0 -p/data/misc/wifi/sockets scan";
const char kTerminateCommand[] = "wpa_cli -iwlan0 -p/data/misc/wifi/sockets terminate";

// The working files, each command's result ignored.
const char *const kPrepareCommands[] = {
    "mkdir /data/misc/",
    "chown system.misc /data/misc/",
    "chmod 1777 /data/misc",
    "mkdir /data/misc/wifi",
    "chown wifi.wifi /data/misc/wifi",
    "chmod 0777 /data/misc/wifi",
    "mkdir /data/misc/wifi/sockets",
    "chown wifi.wifi /data/misc/wifi/sockets",
    "chmod 0777 /data/misc/wifi/sockets",
    "cp /system/etc/wifi/wpa_supplicant.conf /data/misc/wifi/",
    "chown system.wifi /data/misc/wifi/wpa_supplicant.conf",
    "echo \"sta_mode\" > /data/misc/wifi/fwpath",
    "chown wifi.wifi /data/misc/wifi/fwpath",
    "chmod 0777 /data/misc/wifi/*",
};

const char *const kStartCommands[] = {
    "rmmod quorvinwl",
    "insmod /system/lib/modules/quorvinwl.ko",
    "wpa_supplicant -iwlan0 -Dnl80211 -c/data/misc/wifi/wpa_supplicant.conf -dd &",
};

// What the result file's header (and any line holding a "/") stands for in the table.
const char *const kHeaderFields[] = {"bssid", "freq", "signal", "ssid"};

enum : int { WIFI_SCAN_ATTEMPTS = 5, WIFI_FIRST_ROW = 2, WIFI_MAX_CELLS = 64 };
constexpr WifiPauses kDefaultPauses = {2000, 1000};

struct WifiState {
    std::mutex lock;  // the scan state and the table
    int scan_state = 0;
    WifiTable table{};
    std::mutex scan_lock;  // one scan at a time
    std::atomic<int> start_pause_ms{kDefaultPauses.supplicant_start_ms};
    std::atomic<int> scan_pause_ms{kDefaultPauses.scan_ms};
};

WifiState s_wifi;

// 0 when any step fails.
long file_size(const char *path) {
    int fd = handset_open(path, O_RDONLY);
    if (fd < 0) return 0;
    off_t size = lseek(fd, 0, SEEK_END);
    off_t start = size < 0 ? -1 : lseek(fd, 0, SEEK_SET);
    close(fd);
    return (size < 0 || start != 0) ? 0 : (long)size;
}

// Reads exactly n bytes of a file: n, or 0 when fewer arrive.
long read_exactly(const char *path, char *buf, long n) {
    int fd = handset_open(path, O_RDONLY);
    if (fd < 0) return 0;
    long got = 0;
    while (got < n) {
        ssize_t r = read(fd, buf + got, (size_t)(n - got));
        if (r <= 0) break;
        got += r;
    }
    close(fd);
    return got == n ? n : 0;
}

// Fills one table row from one line of the result file (which it may change).
void parse_line(char *line, const char **row) {
    if (strchr(line, '/')) {
        // Overwriting the line in place could run past a line shorter than the header.
        for (size_t j = 0; j < sizeof kHeaderFields / sizeof kHeaderFields[0]; j++)
            row[j] = kHeaderFields[j];
        return;
    }
    if (strchr(line, '\t')) {
        char *save = nullptr;
        char *field = strtok_r(line, "\t", &save);
        for (int j = 0; field && j < WIFI_TABLE_FIELDS; j++) {
            row[j] = field;
            field = strtok_r(nullptr, "\t", &save);
        }
        return;
    }
    if (strlen(line) > 5 && !strstr(line, "Selected")) row[0] = line;
}

void wifi_log_table(const WifiTable &table) {
    LOGD("MMI wifi wifitest resort data:\n\n");
    for (int i = 0; i < WIFI_TABLE_ROWS; i++)
        for (int j = 0; j < WIFI_TABLE_FIELDS; j++)
            if (table.field[i][j] && *table.field[i][j])
                LOGD("i=%d j=%d:%s\n", i, j, table.field[i][j]);
}

int wifi_pause(const std::atomic<int> &ms) {
    return usleep((useconds_t)ms.load() * 1000);
}

// Draws the table under the module's lock (held by the caller).
void eng_wifi_show() {
    LOGD("MMI wifi in eng_wifi_show\n\n");
    static const int kColours[3] = {UI_COLOR_RED, UI_COLOR_BLUE, UI_COLOR_GREEN};
    WifiCell cells[WIFI_MAX_CELLS];
    int n = wifi_layout(s_wifi.table, WIFI_FIRST_ROW, cells, WIFI_MAX_CELLS);
    for (int k = 0; k < n; k++) {
        ui_set_color(kColours[cells[k].table_row % 3]);
        ui_print_at(cells[k].row, cells[k].column, cells[k].text);
        if (k + 1 == n || cells[k + 1].table_row != cells[k].table_row) fb_flip();
    }
}

}  // namespace

void wifi_table_release(WifiTable *table) {
    free(table->text);
    memset(table, 0, sizeof *table);
}

int wifi_parse_results(WifiTable *table) {
    wifi_table_release(table);
    long size = file_size(kResultFile);
    if (size <= 0) return -1;
    char *text = static_cast<char *>(malloc((size_t)size + 1));
    if (!text) {
        LOGD("MMI wifi wifitest malloc fail!\n\n");
        return -1;
    }
    memset(text, 0, (size_t)size + 1);
    if (read_exactly(kResultFile, text, size) != size) {
        free(text);
        return -1;
    }
    table->text = text;
    LOGD("MMI wifi wifitest filedata: %s\n\n", text);

    char *line = text;
    for (int i = 0; line && i < WIFI_TABLE_ROWS; i++) {
        char *end = strchr(line, '\n');
        if (end) *end = '\0';
        parse_line(line, table->field[i]);
        line = end ? end + 1 : nullptr;
    }
    wifi_log_table(*table);
    return 0;
}

int wifi_layout(const WifiTable &table, int first_row, WifiCell *cells, int max) {
    int n = 0, row = first_row;
    auto add = [&](int i, int r, int c, const char *text) {
        if (n < max) cells[n++] = WifiCell{i, r, c, text};
    };
    for (int i = 0; i < WIFI_TABLE_ROWS; i++) {
        const char *const *f = table.field[i];
        if (!f[0] || !*f[0]) continue;
        if (!f[1]) {
            add(i, row, 1, f[0]);
        } else {
            bool header = strstr(f[0], "bssid") != nullptr;
            int c = 1;
            for (int j = 0; j < WIFI_TABLE_FIELDS && f[j] && *f[j]; j++) {
                if (f[j][0] == '[') continue;  // the flags are never shown
                add(i, row, c, f[j]);
                int len = (int)strlen(f[j]);
                if (header) {
                    c += 2 + len;
                } else if (j == 1) {
                    row++;  // an access point takes two rows: BSSID and frequency, then the rest
                    c = 1;
                } else {
                    c += 1 + len;
                }
            }
        }
        row++;
    }
    return n;
}

int wifi_bring_up_and_scan() {
    for (const char *cmd : kPrepareCommands) shell_system(cmd);
    if (handset_access("/data/misc/wifi/fwpath", F_OK) != 0 ||
        handset_access("/data/misc/wifi/wpa_supplicant.conf", F_OK) != 0) {
        shell_system("echo \"Wifi cfg file err\n\" > /data/local/tmp/wifi_test.txt");
        LOGD("Wifi cfg file err\n\n");
        return -1;
    }
    for (const char *cmd : kStartCommands) shell_system(cmd);
    wifi_pause(s_wifi.start_pause_ms);

    for (int attempt = 0; attempt < WIFI_SCAN_ATTEMPTS; attempt++) {
        if (shell_system(kScanCommand) < 0) {
            LOGE("MMI wifi error: wpa_cli scan!\n\n");
            return -1;
        }
        wifi_pause(s_wifi.scan_pause_ms);
        shell_system("echo -n \"MAC: \" > /data/misc/wifi/wifi_test.txt");
        shell_system("cat /sys/class/net/wlan0/address >> /data/misc/wifi/wifi_test.txt");
        if (shell_system("wpa_cli -iwlan0 -p/data/misc/wifi/sockets scan_results >> "
                         "/data/misc/wifi/wifi_test.txt") < 0) {
            LOGE("MMI wifi error: wpa_cli scan_results!\n\n");
            return -1;
        }
        if (file_size(kResultFile) > WIFI_MIN_RESULT_BYTES) return 0;
    }
    LOGE("MMI wifi error: no result!\n\n");
    return -1;
}

int eng_wifi_scan_start() {
    std::lock_guard<std::mutex> scan_guard(s_wifi.scan_lock);
    if (wifi_bring_up_and_scan() != 0) {
        {
            std::lock_guard<std::mutex> guard(s_wifi.lock);
            s_wifi.scan_state = -1;
        }
        LOGE("MMI:eng_wifi_test fail!\n\n");
    } else {
        std::lock_guard<std::mutex> guard(s_wifi.lock);
        wifi_parse_results(&s_wifi.table);
        s_wifi.scan_state = 1;  // whatever the parser made of it
    }
    LOGD("%s End\n", "eng_wifi_scan_start");

    if (shell_system(kTerminateCommand) < 0) LOGD("MMI wifi error: wpa_cli terminate!\n\n");
    if (shell_system("rmmod quorvinwl") != 0) LOGD("MMI wifi error: rmmod quorvinwl!\n\n");
    shell_system("rm -f /data/misc/wifi/wifi_test.txt");
    return 0;
}

int wifi_scan_state() {
    std::lock_guard<std::mutex> guard(s_wifi.lock);
    return s_wifi.scan_state;
}

TestResult wifi_result() {
    return wifi_scan_state() == 1 ? RESULT_PASS : RESULT_FAIL;
}

void wifi_set_pauses(const WifiPauses &pauses) {
    s_wifi.start_pause_ms = pauses.supplicant_start_ms;
    s_wifi.scan_pause_ms = pauses.scan_ms;
}

WifiPauses wifi_default_pauses() {
    return kDefaultPauses;
}

void wifi_reset() {
    std::lock_guard<std::mutex> scan_guard(s_wifi.scan_lock);
    {
        std::lock_guard<std::mutex> guard(s_wifi.lock);
        wifi_table_release(&s_wifi.table);
        s_wifi.scan_state = 0;
    }
    wifi_set_pauses(kDefaultPauses);
}

TestResult test_wifi_start() {
    LOGD("%s enter\n", "test_wifi_start");
    // Row M, column N is about the middle of the screen.
    const int mid_row = fb_height() / 70, mid_col = fb_width() / 36;
    ui_clear_screen();
    ui_draw_title("Quorvin WIFI Test....");
    ui_set_color(UI_COLOR_WHITE);
    ui_print_at(2, 0, "扫描中...");
    fb_flip();

    eng_wifi_scan_start();

    {
        std::unique_lock<std::mutex> guard(s_wifi.lock);
        if (s_wifi.scan_state != 1) {
            guard.unlock();
            LOGE("MMI wifi: system fun error!\n\n");
            ui_set_color(UI_COLOR_WHITE);
            ui_print_at(mid_row, mid_col - 8, "WIFI Test Error!!");
            fb_flip();
            return RESULT_FAIL;
        }
        ui_clear_rows(2, 1);  // the scanning notice gives way to the table
        eng_wifi_show();
        shell_system("rm -f /data/misc/wifi/wifi_test.txt");
    }
    ui_set_color(UI_COLOR_WHITE);
    ui_print_at(mid_row, mid_col - 6, "WIFI PASS...");
    fb_flip();
    sleep(1);
    return RESULT_PASS;
}
