// The station's radio commands: Bluetooth (the agent's sub-command 0x0F), Wi-Fi (0x10), FM
// (0x0D) and GPS (0x16), for the command table of station_commands.cpp.
//
// A radio test is a sequence: switch on, start a search and ask again until the agent answers
// 0 (it answers -1 while it has nothing yet), fetch, switch off. A search that is not ready is
// a failure of that one call; a plan polls it.
#pragma once

#include <string>
#include <vector>

#include "station/station_commands.h"

int build_bt(const std::vector<std::string> &args, StationRequest *req, std::string *error);
int build_wifi(const std::vector<std::string> &args, StationRequest *req, std::string *error);
int build_fm(const std::vector<std::string> &args, StationRequest *req, std::string *error);
int build_gps(const std::vector<std::string> &args, StationRequest *req, std::string *error);
// Every radio's answers: "ok", "found", the addresses (and levels), the satellites.
StationOutcome decode_radio(const StationRequest &req, const StationResponse &rsp,
                            std::string *text);

#define STATION_BT_USAGE "bt on|search|fetch|off"
#define STATION_BT_HELP                                                                      \
    "on: switches Bluetooth on; search: starts an inquiry, or says whether it has found a\n" \
    "device yet (ask again until it has); fetch: the address of the first device found;\n"   \
    "off: switches it off (sub-command 0x0F). Example: station --root ROOT bt search"
#define STATION_WIFI_USAGE "wifi open|scan|fetch|levels|close"
#define STATION_WIFI_HELP                                                                   \
    "open: switches Wi-Fi on; scan: starts a scan, or says whether its results are ready\n" \
    "(ask again until they are); fetch: the addresses of up to 10 access points found;\n"   \
    "levels: the same with their signal levels in dBm; close: switches Wi-Fi off\n"         \
    "(sub-command 0x10). Example: station --root ROOT wifi levels"
#define STATION_FM_USAGE "fm play KHZ | fm stop"
#define STATION_FM_HELP                                                                          \
    "play: tunes the FM radio to KHZ (e.g. 101700 for 101.7 MHz) and plays it; stop:\n"          \
    "stops and switches the radio off (sub-command 0x0D). Example: station --root ROOT fm play " \
    "101700"
#define STATION_GPS_USAGE "gps open|start|satellites|stop"
#define STATION_GPS_HELP                                                                   \
    "open: opens the GPS; start: starts it; satellites: how many satellites are in view\n" \
    "(ask again until there are enough); stop: stops and closes it (sub-command 0x16).\n"  \
    "Example: station --root ROOT gps satellites"
