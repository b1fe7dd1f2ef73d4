// The simulated FM receiver's settings and their defaults: one strong station at 101.7 MHz.
// The simulator's fm area merges the scenario's "fm" section over these into the root's
// "sim/fm.json".
//
//   present      false: the module's open fails
//   station_khz  the frequency of the station on air
//   rssi_dbm     its signal strength; away from it the receiver hears noise (-120 dBm)
//   band_khz     the lowest and highest frequency the receiver tunes
//   tune_fails   true: every tune fails (-EIO), as a broken receiver does
#pragma once

static const char kFmDefaults[] = R"({
  "present": true,
  "station_khz": 101700,
  "rssi_dbm": -62,
  "band_khz": [87500, 108000],
  "tune_fails": false
})";
