// The simulated Wi-Fi chip's settings and their defaults: three access points in range. The
// simulator's wifi area merges the scenario's "wifi" section over these into the root's
// "sim/wifi.json", which the simulated supplicant reads at every scan.
//
//   address          the interface's own address ("/sys/class/net/wlan0/address")
//   access_points    what a scan finds: bssid, frequency (MHz), signal (dBm), flags, ssid
//   scan_ms          how long a scan takes, from "SCAN" to the results event
//   empty_scans      how many scans (from the supplicant's start) find nothing
//   scan_fails       true: "SCAN" answers "FAIL"
//   lose_scan_event  true: finished scans send no results event
//   start_fails      true: the supplicant cannot bring the interface up and exits
//   ignore_terminate true: "TERMINATE" is answered but the supplicant keeps running
#pragma once

static const char kWifiDefaults[] = R"({
  "address": "40:45:da:00:12:35",
  "access_points": [
    {"bssid": "00:11:22:33:44:55", "frequency": 2412, "signal": -61,
     "flags": "[WPA2-PSK-CCMP][ESS]", "ssid": "Factory-Line-A"},
    {"bssid": "a4:56:02:7e:19:c3", "frequency": 2437, "signal": -70,
     "flags": "[WPA-PSK-TKIP+CCMP][WPA2-PSK-TKIP+CCMP][ESS]", "ssid": "QA Lab"},
    {"bssid": "f0:9f:c2:10:aa:07", "frequency": 5180, "signal": -78, "flags": "[ESS]",
     "ssid": "Guest"}
  ],
  "scan_ms": 150,
  "empty_scans": 0,
  "scan_fails": false,
  "lose_scan_event": false,
  "start_fails": false,
  "ignore_terminate": false
})";
