// The station's radio commands: Bluetooth (the agent's sub-command 0x0F), Wi-Fi (0x10), FM
// (0x0D) and GPS (0x16), for the command table of station_commands.cpp.
//
// A radio test is a sequence: switch on, start a search and ask again until the agent answers
// 0 (it answers -1 while it has nothing yet), fetch, switch off. The Bluetooth and Wi-Fi
// searches ask again themselves, up to a time limit (--wait); the agent answers a search of a
// radio that is off with the same -1, so only the sequence can tell that apart.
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

// What a Bluetooth or Wi-Fi request does to its radio, for telling "not switched on" apart.
enum RadioRole { RADIO_ROLE_NONE, RADIO_ROLE_ON, RADIO_ROLE_SEARCH, RADIO_ROLE_OFF };
RadioRole radio_role(const StationRequest &req);
// "Wi-Fi not opened" or "Bluetooth not switched on", for a search of that radio.
std::string radio_not_on_text(const StationRequest &req);
// What a search that found nothing within its time limit says after its answer.
std::string radio_wait_note(const StationRequest &req);

#define STATION_RADIO_WAIT_S 15  // a search's default time limit

#define STATION_BT_USAGE "bt on|fetch|off | bt search [--wait SEC]"
#define STATION_BT_HELP                                                                    \
    "on: switches Bluetooth on; search: starts an inquiry and asks until it has found a\n" \
    "device, at most SEC seconds (default 15; a plan step's \"poll\" sets its own);\n"     \
    "fetch: the address of the first device found; off: switches it off (sub-command\n"    \
    "0x0F). Example: station --root ROOT bt search --wait 30"
#define STATION_WIFI_USAGE "wifi open|fetch|levels|close | wifi scan [--wait SEC]"
#define STATION_WIFI_HELP                                                                     \
    "open: switches Wi-Fi on; scan: starts a scan and asks until its results are ready, at\n" \
    "most SEC seconds (default 15; a plan step's \"poll\" sets its own); fetch: the\n"        \
    "addresses of up to 10 access points found; levels: the same with their signal levels\n"  \
    "in dBm; close: switches Wi-Fi off (sub-command 0x10). Example: station --root ROOT\n"    \
    "wifi levels"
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
