// The simulated GNSS receiver's settings and their defaults: a receiver that initialises
// quickly and sees more satellites with every report until it sees seven. The simulator's gps
// area merges the scenario's "gps" section over these into the root's "sim/gps.json".
//
//   present        false: the module's open fails
//   init_status    what init answers (non-zero: the receiver fails to initialise)
//   init_delay_ms  how long init takes (a slow receiver)
//   report_ms      interval of the reports while a fix runs
//   visible        satellites in view in the successive reports; the last number repeats
//   satellites     prn, snr (dB-Hz), elevation and azimuth (degrees) of each satellite
//   fix_after      reports before the first position; location is that position
#pragma once

static const char kGpsDefaults[] = R"({
  "present": true,
  "init_status": 0,
  "init_delay_ms": 20,
  "report_ms": 100,
  "visible": [3, 5, 7],
  "satellites": [
    {"prn": 3, "snr": 41.0, "elevation": 62.0, "azimuth": 112.0},
    {"prn": 6, "snr": 38.5, "elevation": 47.0, "azimuth": 250.0},
    {"prn": 11, "snr": 35.0, "elevation": 33.0, "azimuth": 301.0},
    {"prn": 14, "snr": 33.0, "elevation": 25.0, "azimuth": 45.0},
    {"prn": 19, "snr": 30.5, "elevation": 18.0, "azimuth": 170.0},
    {"prn": 22, "snr": 28.0, "elevation": 12.0, "azimuth": 205.0},
    {"prn": 28, "snr": 24.0, "elevation": 8.0, "azimuth": 330.0}
  ],
  "fix_after": 2,
  "location": {"latitude": 31.2304, "longitude": 121.4737, "altitude": 12.0, "speed": 0.0,
               "bearing": 0.0, "accuracy": 8.0}
})";
