// The station's radio commands: see radio_commands.h. The payload layouts are the agent's;
// addresses come first octet first, as they are written (00:11:22:33:44:55).
#include "station/radio_commands.h"

#include <cstdio>

namespace {

constexpr uint8_t kFm = 0x0D, kBt = 0x0F, kWifi = 0x10, kGps = 0x16;
// Payload byte 0 of every radio.
enum { RADIO_ON = 0x01, RADIO_SEARCH = 0x02, RADIO_FETCH = 0x03, RADIO_OFF = 0x04 };
enum { WIFI_LEVELS = 0x05 };
enum { FM_PLAY = 0x01, FM_STOP = 0x02 };

struct RadioWord {
    const char *word;
    uint8_t op;
};

int usage(std::string *error, const char *forms) {
    if (error) *error = std::string("usage: station ") + forms;
    return -1;
}

// One word naming the operation: the payload is that operation's byte.
template <size_t N>
int build_word(const std::vector<std::string> &args, const RadioWord (&words)[N], uint8_t sub,
               const char *forms, StationRequest *req, std::string *error) {
    if (args.size() != 1) return usage(error, forms);
    for (const auto &w : words)
        if (args[0] == w.word) {
            req->sub_cmd = sub;
            req->op = w.op;
            req->payload = {w.op};
            return 0;
        }
    return usage(error, forms);
}

std::string address_at(const std::vector<uint8_t> &b, size_t at) {
    char text[24];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[at], b[at + 1], b[at + 2],
             b[at + 3], b[at + 4], b[at + 5]);
    return text;
}

// One line per entry of `size` bytes: the address, and the level when there is one.
std::string list_entries(const std::vector<uint8_t> &b, size_t size) {
    std::string out;
    for (size_t at = 0; at + size <= b.size(); at += size) {
        out += "\n" + address_at(b, at);
        if (size == 10) {
            int32_t level = (int32_t)((uint32_t)b[at + 6] | (uint32_t)b[at + 7] << 8 |
                                      (uint32_t)b[at + 8] << 16 | (uint32_t)b[at + 9] << 24);
            out += " " + std::to_string(level) + " dBm";
        }
    }
    return out;
}

std::string plural(size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int build_bt(const std::vector<std::string> &args, StationRequest *req, std::string *error) {
    static const RadioWord words[] = {
        {"on", RADIO_ON}, {"search", RADIO_SEARCH}, {"fetch", RADIO_FETCH}, {"off", RADIO_OFF}};
    return build_word(args, words, kBt, STATION_BT_USAGE, req, error);
}

int build_wifi(const std::vector<std::string> &args, StationRequest *req, std::string *error) {
    static const RadioWord words[] = {{"open", RADIO_ON},
                                      {"scan", RADIO_SEARCH},
                                      {"fetch", RADIO_FETCH},
                                      {"levels", WIFI_LEVELS},
                                      {"close", RADIO_OFF}};
    return build_word(args, words, kWifi, STATION_WIFI_USAGE, req, error);
}

int build_gps(const std::vector<std::string> &args, StationRequest *req, std::string *error) {
    static const RadioWord words[] = {{"open", RADIO_ON},
                                      {"start", RADIO_SEARCH},
                                      {"satellites", RADIO_FETCH},
                                      {"stop", RADIO_OFF}};
    return build_word(args, words, kGps, STATION_GPS_USAGE, req, error);
}

int build_fm(const std::vector<std::string> &args, StationRequest *req, std::string *error) {
    req->sub_cmd = kFm;
    if (args.size() == 1 && args[0] == "stop") {
        req->op = FM_STOP;
        req->payload = {FM_STOP};
        return 0;
    }
    long khz;
    if (args.size() != 2 || args[0] != "play") return usage(error, STATION_FM_USAGE);
    if (!station_parse_number(args[1], 1, 0xffffff, &khz)) {
        if (error) *error = "\"" + args[1] + "\" is not a frequency in kHz (e.g. 101700)";
        return -1;
    }
    req->op = FM_PLAY;
    req->payload = {FM_PLAY, (uint8_t)(khz >> 16), (uint8_t)(khz >> 8), (uint8_t)khz};
    return 0;
}

StationOutcome decode_radio(const StationRequest &req, const StationResponse &rsp,
                            std::string *text) {
    bool search = req.op == RADIO_SEARCH && (req.sub_cmd == kBt || req.sub_cmd == kWifi);
    if (rsp.length < 0) {
        *text = std::string(search ? "nothing found yet" : "failed") + " (agent result " +
                std::to_string(rsp.length) + ")";
        return STATION_FAILED;
    }
    if (search) {
        *text = req.sub_cmd == kWifi ? "scan results ready" : "found a device";
    } else if (req.op == RADIO_FETCH && req.sub_cmd == kGps) {
        if (rsp.bytes.empty()) {
            *text = "failed (no satellite count)";
            return STATION_FAILED;
        }
        *text = plural(rsp.bytes[0], "satellite", "satellites") + " in view";
    } else if (req.op == RADIO_FETCH || req.op == WIFI_LEVELS) {
        size_t size = req.op == WIFI_LEVELS ? 10 : 6;
        const char *what = req.sub_cmd == kWifi ? "access point" : "device";
        *text = plural(rsp.bytes.size() / size, what,
                       req.sub_cmd == kWifi ? "access points" : "devices") +
                list_entries(rsp.bytes, size);
    } else {
        *text = "ok";
    }
    return STATION_OK;
}
