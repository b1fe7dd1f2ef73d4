// Wi-Fi access for the Wi-Fi command: bring the chip and its supplicant up, scan for access
// points in the background and hand out what the last scan found.
//
// Three threads meet here: the main thread (the handler's calls), the event thread (started by
// wifiOpen, it waits for the supplicant's events) and the scan thread (started by
// wifiAsyncScanAP). The status word and the access point count are atomics; the table is
// copied in and out under its lock, and the scan thread publishes the table, the count and the
// status bits together, so a reader never sees the results half made. wifiClose ends both
// threads before it clears the state, so nothing writes the table after it was cleared.
#pragma once

#include <cstddef>
#include <cstdint>

#define WIFI_STATUS_OPEN 0x2
#define WIFI_STATUS_SCANNING 0x4
#define WIFI_STATUS_RESULTS 0x8

#define WIFI_AP_MAX 20

// One access point of the scan results.
struct WifiAp {
    uint8_t addr[6];  // the address, last octet first (00:11:22:33:44:55 is 55 44 33 22 11 00)
    char mac[24];     // the address text as the scan listed it, at most 23 characters
    char name[24];    // the network name, at most 23 characters
    int32_t sig;      // signal level, dBm
};
static_assert(offsetof(WifiAp, mac) == 6 && offsetof(WifiAp, name) == 30 &&
                  offsetof(WifiAp, sig) == 56 && sizeof(WifiAp) == 60,
              "the fields in order, the level on its natural 4-byte boundary");

// 0; -1 driver load failed, -2 supplicant start failed, -3 no connection to the supplicant.
int wifiOpen();
// Stops the threads, the supplicant and the driver and clears the state. Always 0.
int wifiClose();
// The status word (WIFI_STATUS_* bits).
int wifiGetStatus();
// Starts a background scan: 0 when started or already running, -1 when Wi-Fi is not open.
int wifiAsyncScanAP();
// Copies at most `max` access points of the last scan; the number copied, or -1 when the
// last scan found nothing (or failed, or none finished yet).
int wifiGetAPs(WifiAp *dst, int max);
// One complete scan into `table`: the number of access points, or -2.
int wifiSyncScanAP(WifiAp *table, int max);
// Fetches and parses the supplicant's scan results: the number of access points, or -2.
int wifiGetScanResult(WifiAp *table, int max);
// One control command ("IFNAME=wlan0 " is put in front), with up to 3 attempts; the reply
// (zero-terminated) in `reply` of capacity `size`. The reply length, or -1.
int wifiCommand(const char *cmd, char *reply, int size);

// Thread bodies.
void wifiEventLoop();
void wifiScanThread();

// The waits, for tests that cannot spend the handset's seconds. Defaults in brackets.
struct WifiTimings {
    int connect_pause_ms;  // before each connection attempt [200]
    int scan_wait_ms;      // for the scan-complete event [4000]
    int rescan_pause_ms;   // before scanning again after an empty scan [1400]
    int retry_pause_ms;    // between attempts of a failed command [1000]
};
void wifiSetTimings(const WifiTimings &timings);
WifiTimings wifiDefaultTimings();
