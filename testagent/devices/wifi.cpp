// Wi-Fi access: see wifi.h. Relies on the platform's legacy Wi-Fi control calls
// (platform/wifi_legacy.h) and the supplicant's control-interface texts: "OK" replies, the
// "bssid" header of "SCAN_RESULTS" with its tab-separated lines (address, frequency, signal
// level, flags, network name), and the "SCAN-RESULTS" and "TERMINATING" events.
#include "testagent/devices/wifi.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/wifi_legacy.h"
#include "testagent/core/agent_log.h"

namespace {

struct WifiState {
    std::atomic<int> status{0};
    std::atomic<int> event_loop{0};
    std::atomic<int> ap_count{0};

    std::mutex table_lock;  // the table below
    WifiAp table[WIFI_AP_MAX] = {};

    // Scan completion: the event thread counts finished scans; a scan waits for the count to
    // move past the value it saw before it asked, so a completion that arrives before the scan
    // starts waiting is not lost. `abort` (set by wifiClose) ends every wait of the scan.
    std::mutex scan_lock;
    std::condition_variable scan_cv;
    unsigned scans_completed = 0;
    bool abort = false;

    // Started and joined by the main thread only.
    std::thread event_thread;
    std::thread scan_thread;

    std::atomic<int> connect_pause_ms{200};
    std::atomic<int> scan_wait_ms{4000};
    std::atomic<int> rescan_pause_ms{1400};
    std::atomic<int> retry_pause_ms{1000};
};
// Never destroyed: a program that exits with Wi-Fi open must not end in the destructor of a
// thread that still runs.
WifiState &s_wifi = *new WifiState;

// Sleeps `ms`; true when wifiClose asked the scan to end meanwhile.
bool pause_or_abort(int ms) {
    std::unique_lock<std::mutex> lock(s_wifi.scan_lock);
    return s_wifi.scan_cv.wait_for(lock, std::chrono::milliseconds(ms),
                                   [] { return s_wifi.abort; });
}

bool aborted() {
    std::lock_guard<std::mutex> lock(s_wifi.scan_lock);
    return s_wifi.abort;
}

void join(std::thread &t) {
    if (t.joinable()) t.join();
}

// Asks a running scan to end and waits for both threads. The event thread ends once the
// supplicant or its connection is gone, so callers stop those before joining it.
void end_scan_thread() {
    {
        std::lock_guard<std::mutex> lock(s_wifi.scan_lock);
        s_wifi.abort = true;
    }
    s_wifi.scan_cv.notify_all();
    join(s_wifi.scan_thread);
    std::lock_guard<std::mutex> lock(s_wifi.scan_lock);
    s_wifi.abort = false;
}

// After each field: past one tab, or two when two follow each other (an empty field).
const char *skip_tabs(const char *p, const char *end) {
    if (p < end && *p == '\t') p++;
    if (p < end && *p == '\t') p++;
    return p;
}

const char *field_end(const char *p, const char *end) {
    const char *tab = static_cast<const char *>(memchr(p, '\t', (size_t)(end - p)));
    return tab ? tab : end;
}

void copy_field(char *dst, size_t cap, const char *p, const char *q) {
    size_t n = std::min((size_t)(q - p), cap - 1);
    memcpy(dst, p, n);
    dst[n] = '\0';
}

unsigned hex_byte(const char *s) {
    return (unsigned)(strtoul(s, nullptr, 16) & 0xff);
}

// One line of the scan results: address, frequency, signal level, flags, network name.
void wifiParseLine(const char *p, const char *end, WifiAp *ap) {
    memset(ap, 0, sizeof *ap);
    const char *q = field_end(p, end);
    copy_field(ap->mac, sizeof ap->mac, p, q);
    // The text's first octet goes into the last byte.
    const char *s = ap->mac;
    ap->addr[5] = (uint8_t)hex_byte(s);
    for (int i = 4; i >= 0; i--) {
        const char *colon = strchr(s, ':');
        if (!colon) break;
        s = colon + 1;
        ap->addr[i] = (uint8_t)hex_byte(s);
    }
    AT_ASSERT(q < end);
    p = skip_tabs(q, end);

    q = field_end(p, end);  // frequency
    AT_ASSERT(q < end);
    p = skip_tabs(q, end);

    char level[32];
    q = field_end(p, end);
    copy_field(level, sizeof level, p, q);
    ap->sig = (int32_t)strtol(level, nullptr, 10);
    AT_ASSERT(q < end);
    p = skip_tabs(q, end);

    q = field_end(p, end);  // flags
    AT_ASSERT(q < end);
    p = skip_tabs(q, end);

    copy_field(ap->name, sizeof ap->name, p, field_end(p, end));
    INFMSG("mac = %s, name = %s, sig = %d\n", ap->mac, ap->name, ap->sig);
}

// The steps of wifiOpen, numbered as its failure results count them (-1 to -3).
enum { OPEN_STEP_DRIVER = 1, OPEN_STEP_SUPPLICANT = 2, OPEN_STEP_CONNECTION = 3 };
const char *const kOpenStepNames[] = {"wifi_load_driver", "wifi_start_supplicant",
                                      "wifi_connect_to_supplicant"};
constexpr int CONNECT_ATTEMPTS = 5;

// The supplicant takes a moment to open its control socket after it started.
bool connect_to_supplicant() {
    for (int attempt = 0; attempt < CONNECT_ATTEMPTS; attempt++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(s_wifi.connect_pause_ms.load()));
        if (wifi_connect_to_supplicant() == 0) return true;
    }
    return false;
}

// The scan thread's result: table, count and status bits in one step, so a poll never sees
// the scan ended without its results (and starts another one over them).
void publish(const WifiAp *table, int count) {
    {
        std::lock_guard<std::mutex> lock(s_wifi.table_lock);
        if (count > 0) memcpy(s_wifi.table, table, sizeof(WifiAp) * (size_t)count);
        s_wifi.ap_count = count;
    }
    int old = s_wifi.status.load();
    int now;
    do {
        now = (old & ~WIFI_STATUS_SCANNING) | (count > 0 ? WIFI_STATUS_RESULTS : 0);
    } while (!s_wifi.status.compare_exchange_weak(old, now));
}

}  // namespace

WifiTimings wifiDefaultTimings() {
    return WifiTimings{200, 4000, 1400, 1000};
}

void wifiSetTimings(const WifiTimings &t) {
    s_wifi.connect_pause_ms = t.connect_pause_ms;
    s_wifi.scan_wait_ms = t.scan_wait_ms;
    s_wifi.rescan_pause_ms = t.rescan_pause_ms;
    s_wifi.retry_pause_ms = t.retry_pause_ms;
}

int wifiCommand(const char *cmd, char *reply, int size) {
    if (!cmd || !reply || size <= 0) return -1;
    char buf[64];
    snprintf(buf, sizeof buf, "IFNAME=" WIFI_INTERFACE " %s", cmd);
    reply[0] = '\0';
    for (int attempt = 0; attempt < 3; attempt++) {
        size_t len = (size_t)size - 1;
        if (wifi_command(buf, reply, &len) == 0) {
            reply[len] = '\0';
            return (int)len;
        }
        int err = errno;
        WRNMSG("'%s'(%d): error, %s(%d)\n", buf, attempt, strerror(err), err);
        if (pause_or_abort(s_wifi.retry_pause_ms)) break;
    }
    reply[0] = '\0';
    ERRMSG("'%s' retry %d, always fail!\n", cmd, 3);
    return -1;
}

void wifiEventLoop() {
    DBGMSG("---- wifiEventLoop enter ----\n");
    char buf[128];
    while (s_wifi.event_loop) {
        buf[0] = '\0';
        buf[sizeof buf - 1] = '\0';
        int n = wifi_wait_for_event(buf, sizeof buf - 1);
        if (n > 0 && strstr(buf, "SCAN-RESULTS")) {
            DBGMSG(".... scan complete ....\n");
            {
                std::lock_guard<std::mutex> lock(s_wifi.scan_lock);
                s_wifi.scans_completed++;
            }
            s_wifi.scan_cv.notify_all();
        }
        if (strstr(buf, "TERMINATING")) break;
    }
    DBGMSG("---- wifiEventLoop exit ----\n");
}

int wifiOpen() {
    FunTrace trace(__func__);
    // Also a session whose driver went away behind our back still has its threads to end.
    if (is_wifi_driver_loaded() || s_wifi.event_thread.joinable() || s_wifi.scan_thread.joinable())
        wifiClose();

    int failed = 0;  // the step that failed (its number is the result's), 0 for none
    if (wifi_load_driver() != 0)
        failed = OPEN_STEP_DRIVER;
    else if (wifi_start_supplicant(0) != 0)
        failed = OPEN_STEP_SUPPLICANT;
    else if (!connect_to_supplicant())
        failed = OPEN_STEP_CONNECTION;
    if (failed) {
        // What the steps before the failed one started is given back, the last first.
        if (failed > OPEN_STEP_SUPPLICANT) wifi_stop_supplicant(0);
        if (failed > OPEN_STEP_DRIVER) wifi_unload_driver();
        ERRMSG("%s fail!\n", kOpenStepNames[failed - 1]);
        trace.skipExit();  // the exit line is an open Wi-Fi's
        return -failed;
    }
    s_wifi.status = 0;
    s_wifi.event_loop = 1;
    s_wifi.ap_count = -1;
    s_wifi.event_thread = std::thread(wifiEventLoop);
    s_wifi.status |= WIFI_STATUS_OPEN;
    return 0;
}

int wifiClose() {
    FunTrace trace(__func__);
    s_wifi.event_loop = 0;
    // The scan goes first: nothing may write the table once it has been cleared below.
    end_scan_thread();
    wifi_stop_supplicant(0);
    wifi_unload_driver();
    wifi_close_supplicant_connection();
    join(s_wifi.event_thread);
    s_wifi.status = 0;
    {
        std::lock_guard<std::mutex> lock(s_wifi.table_lock);
        memset(s_wifi.table, 0, sizeof s_wifi.table);
        s_wifi.ap_count = 0;
    }
    return 0;
}

int wifiGetStatus() {
    int status = s_wifi.status;
    DBGMSG("status = %d\n", status);
    return status;
}

int wifiAsyncScanAP() {
    FunTrace trace(__func__);
    if (!(s_wifi.status & WIFI_STATUS_OPEN)) {
        DBGMSG("wifi not opened\n");
        trace.skipExit();
        return -1;
    }
    if (s_wifi.status & WIFI_STATUS_SCANNING) {
        DBGMSG("already scannning...\n");
        trace.skipExit();
        return 0;
    }
    join(s_wifi.scan_thread);  // the last scan has ended (its bit is clear): collect it
    s_wifi.status &= ~WIFI_STATUS_RESULTS;
    s_wifi.status |= WIFI_STATUS_SCANNING;
    s_wifi.scan_thread = std::thread(wifiScanThread);
    return 0;
}

void wifiScanThread() {
    DBGMSG("---- wifiScanThread enter ----\n");
    static thread_local WifiAp table[WIFI_AP_MAX];
    int num = 0;
    for (int scan = 0; scan < 3; scan++) {
        if (scan > 0) {
            if (pause_or_abort(s_wifi.rescan_pause_ms)) break;
            DBGMSG("---- wifi retry scan ----\n");
        }
        num = wifiSyncScanAP(table, WIFI_AP_MAX);
        if (num != 0 || aborted()) break;
    }
    if (aborted()) {
        // wifiClose is clearing the state: leave it cleared.
        DBGMSG("---- wifiScanThread exit: num = %d ----\n", num);
        return;
    }
    publish(table, num);
    DBGMSG("---- wifiScanThread exit: num = %d ----\n", num);
}

int wifiSyncScanAP(WifiAp *table, int max) {
    char reply[64];
    if (wifiCommand("DRIVER SCAN-ACTIVE", reply, sizeof reply) < 0 || !strstr(reply, "OK"))
        ERRMSG("scan passive fail: %s\n", reply);
    unsigned before;
    {
        std::lock_guard<std::mutex> lock(s_wifi.scan_lock);
        before = s_wifi.scans_completed;
    }
    if (wifiCommand("SCAN", reply, sizeof reply) < 0 || !strstr(reply, "OK")) {
        ERRMSG("scan fail: %s\n", reply);
        return -2;
    }
    {
        std::unique_lock<std::mutex> lock(s_wifi.scan_lock);
        bool done = s_wifi.scan_cv.wait_for(
            lock, std::chrono::milliseconds(s_wifi.scan_wait_ms.load()),
            [before] { return s_wifi.scans_completed != before || s_wifi.abort; });
        if (!done)
            WRNMSG("wait timeout or error: %s!\n", strerror(ETIMEDOUT));
        else
            DBGMSG("wait done.\n");
        if (s_wifi.abort) return -2;
    }
    return wifiGetScanResult(table, max);
}

int wifiGetScanResult(WifiAp *table, int max) {
    static thread_local char reply[4096];
    int len = wifiCommand("SCAN_RESULTS", reply, sizeof reply);
    if (len <= 0 || !strstr(reply, "bssid")) {
        ERRMSG("scan results fail: %s\n", reply);
        return -2;
    }
    const char *p = strchr(reply, '\n');  // past the column header
    const char *stop = reply + len;
    p = p ? p + 1 : stop;
    int num = 0;
    while (num < max && p < stop) {
        const char *end = static_cast<const char *>(memchr(p, '\n', (size_t)(stop - p)));
        if (!end) end = stop;
        if (end > p) wifiParseLine(p, end, &table[num++]);
        p = end < stop ? end + 1 : stop;
    }
    agentLogExit(__func__);  // its caller's scan logs the entry
    return num;
}

int wifiGetAPs(WifiAp *dst, int max) {
    FunTrace trace(__func__);
    std::lock_guard<std::mutex> lock(s_wifi.table_lock);
    int count = s_wifi.ap_count;
    if (count <= 0) {
        trace.skipExit();
        return -1;
    }
    int num = std::max(0, std::min(max, count));
    if (dst && num > 0) memcpy(dst, s_wifi.table, sizeof(WifiAp) * (size_t)num);
    return num;
}
