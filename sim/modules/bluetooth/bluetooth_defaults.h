// The simulated Bluetooth chip's settings and their defaults: a healthy adapter that finds
// three devices. The simulator's bluetooth area merges the scenario's "bluetooth" section over
// these and writes the result to the root's "sim/bluetooth.json", which the module reads.
//
//   present          false: the module's open fails (no Bluetooth chip)
//   init_status      status init answers the first time (0 success; 1 fail, 2 not ready, ...)
//   enable_status    status enable answers (0: the adapter reports on after enable_delay_ms)
//   enable_delay_ms, disable_delay_ms   time until the adapter reports its new state
//   discovery_ms     length of one discovery pass, from its start to "stopped"
//   local_address    the handset's own address
//   devices          found in each pass: address, name ("" for none), rssi (dBm), delay_ms
//                    after the pass starts, reports (how often the pass reports it, 20 ms apart)
#pragma once

static const char kBluetoothDefaults[] = R"({
  "present": true,
  "init_status": 0,
  "enable_status": 0,
  "enable_delay_ms": 40,
  "disable_delay_ms": 20,
  "discovery_ms": 400,
  "local_address": "40:45:da:00:12:34",
  "devices": [
    {"address": "00:1a:7d:da:71:13", "name": "Line Headset 01", "rssi": -48, "delay_ms": 60,
     "reports": 2},
    {"address": "5c:f3:70:8b:22:01", "name": "Station PC", "rssi": -63, "delay_ms": 120,
     "reports": 1},
    {"address": "88:c9:d0:4e:7a:f5", "name": "", "rssi": -71, "delay_ms": 180, "reports": 1}
  ]
})";
