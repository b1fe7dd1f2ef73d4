// The station's radio commands: see radio_commands.h. The payload layouts are the agent's.
// Wi-Fi addresses come first octet first, as they are written (00:11:22:33:44:55); Bluetooth
// addresses come last octet first (the agent reverses the stack's order), and are printed
// turned back.
#include "station/radio_commands.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint8_t kFm = 0x0D, kBt = 0x0F, kWifi = 0x10, kGps = 0x16;
// Payload byte 0 of every radio.
enum { RADIO_ON = 0x01, RADIO_SEARCH = 0x02, RADIO_FETCH = 0x03, RADIO_OFF = 0x04 };
enum { WIFI_LEVELS = 0x05 };
// These bytes overlap with RADIO_ON and RADIO_SEARCH: FM_STOP is 2, as a search is. The
// sub-command must therefore be looked at before an operation is read as a search.
enum { FM_PLAY = 0x01, FM_STOP = 0x02 };

struct RadioWord {
    const char *word;
    uint8_t op;
};

// Returns -1 so that a builder can return the call itself; a null error is allowed and gets no
// text.
int usage(std::string *error, const char *forms) {
    if (error) *error = std::string("usage: station ") + forms;
    return -1;
}

// "--wait SEC" after a search word: the time limit in milliseconds.
bool parse_wait(const std::vector<std::string> &args, int *ms) {
    if (args.size() != 3 || args[1] != "--wait") return false;
    char *end = nullptr;
    double s = strtod(args[2].c_str(), &end);
    // !(s > 0) is also true for NaN, which s <= 0 would let through, and infinity fails the 3600
    // limit. "0.5" gives 500 ms, "30" gives 30000.
    if (args[2].empty() || *end || !(s > 0) || s > 3600) return false;
    *ms = (int)(s * 1000);
    return true;
}

// One word naming the operation: the payload is that operation's byte. The search word may be
// followed by its time limit.
template <size_t N>
int build_word(const std::vector<std::string> &args, const RadioWord (&words)[N], uint8_t sub,
               const char *forms, StationRequest *req, std::string *error) {
    if (args.empty()) return usage(error, forms);
    // Only Bluetooth and Wi-Fi searches take a time limit. The GPS "start" has the same operation
    // byte, so the sub-command is tested too.
    bool search =
        (sub == kBt || sub == kWifi) && words[1].op == RADIO_SEARCH && args[0] == words[1].word;
    int wait_ms = STATION_RADIO_WAIT_S * 1000;
    // Extra words are accepted only as a valid --wait after a search: "bt on --wait 5" gets the
    // usage text. When there is no --wait, the default of 15000 ms stays.
    if (args.size() != 1 && !(search && parse_wait(args, &wait_ms))) return usage(error, forms);
    for (const auto &w : words)
        if (args[0] == w.word) {
            req->sub_cmd = sub;
            req->op = w.op;
            req->payload = {w.op};
            // For other operations the request's wait_ms is left as the caller had it.
            if (search) req->wait_ms = wait_ms;
            return 0;
        }
    return usage(error, forms);
}

// Six address bytes at b[at], in their order or turned round.
std::string address_at(const std::vector<uint8_t> &b, size_t at, bool reversed) {
    uint8_t a[6];
    // The caller makes sure that six bytes follow `at`. Reversed, the stored bytes 55 44 33 22 11
    // 00 are printed as 00:11:22:33:44:55.
    for (int i = 0; i < 6; i++) a[i] = b[at + (reversed ? 5 - i : i)];
    char text[24];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4],
             a[5]);
    return text;
}

// One line per entry of `size` bytes: the address, and the level when there is one.
std::string list_entries(const std::vector<uint8_t> &b, size_t size, bool reversed) {
    std::string out;
    // An incomplete entry at the end is left out, so the list agrees with the count that
    // decode_radio gets by division: 25 bytes of size 10 give the entries at 0 and 10.
    for (size_t at = 0; at + size <= b.size(); at += size) {
        out += "\n" + address_at(b, at, reversed);
        // Ten bytes are the six of the address and a signed little-endian level: a6 ff ff ff is
        // -90.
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

// The search is the second word of both radios' tables (build_word relies on it).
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
    // Set before the words are checked, so after a failure the request is partly filled and must
    // not be sent.
    req->sub_cmd = kFm;
    if (args.size() == 1 && args[0] == "stop") {
        req->op = FM_STOP;
        req->payload = {FM_STOP};
        return 0;
    }
    long khz;
    if (args.size() != 2 || args[0] != "play") return usage(error, STATION_FM_USAGE);
    // The upper limit is the largest number that fits the three bytes of the payload.
    if (!station_parse_number(args[1], 1, 0xffffff, &khz)) {
        if (error) *error = "\"" + args[1] + "\" is not a frequency in kHz (e.g. 101700)";
        return -1;
    }
    req->op = FM_PLAY;
    // High byte first: 101700 is 0x018d44 and goes out as 01 8d 44 after the operation byte.
    req->payload = {FM_PLAY, (uint8_t)(khz >> 16), (uint8_t)(khz >> 8), (uint8_t)khz};
    return 0;
}

StationOutcome decode_radio(const StationRequest &req, const StationResponse &rsp,
                            std::string *text) {
    RadioRole role = radio_role(req);
    // A negative length is the agent's result and not a byte count, so it is dealt with before any
    // byte is read. For a search it means that nothing has been found so far, and for switching on
    // that the radio is not on.
    if (rsp.length < 0) {
        const std::string what = role == RADIO_ROLE_SEARCH ? "nothing found yet"
                                 : role == RADIO_ROLE_ON   ? radio_not_on_text(req)
                                                           : "failed";
        *text = what + " (agent result " + std::to_string(rsp.length) + ")";
        return STATION_FAILED;
    }
    // A search that succeeds only reports that there is something; the addresses come from a fetch
    // afterwards.
    bool search = role == RADIO_ROLE_SEARCH;
    if (search) {
        *text = req.sub_cmd == kWifi ? "scan results ready" : "found a device";
    } else if (req.op == RADIO_FETCH && req.sub_cmd == kGps) {
        // Without this check, an answer with no bytes would be read past its end below.
        if (rsp.bytes.empty()) {
            *text = "failed (no satellite count)";
            return STATION_FAILED;
        }
        *text = plural(rsp.bytes[0], "satellite", "satellites") + " in view";
    } else if (req.op == RADIO_FETCH || req.op == WIFI_LEVELS) {
        // The same size serves the count and the list: 24 bytes of a fetch are 4 entries. Only
        // Bluetooth addresses are turned round for printing.
        size_t size = req.op == WIFI_LEVELS ? 10 : 6;
        const char *what = req.sub_cmd == kWifi ? "access point" : "device";
        *text = plural(rsp.bytes.size() / size, what,
                       req.sub_cmd == kWifi ? "access points" : "devices") +
                list_entries(rsp.bytes, size, req.sub_cmd == kBt);
    } else {
        *text = "ok";
    }
    return STATION_OK;
}

RadioRole radio_role(const StationRequest &req) {
    // GPS and FM reuse the same operation numbers, so without this test a GPS "start" or an FM
    // "stop" would pass for a search.
    if (req.sub_cmd != kBt && req.sub_cmd != kWifi) return RADIO_ROLE_NONE;
    switch (req.op) {
        case RADIO_ON:
            return RADIO_ROLE_ON;
        case RADIO_SEARCH:
            return RADIO_ROLE_SEARCH;
        case RADIO_OFF:
            return RADIO_ROLE_OFF;
        // Fetching and reading levels leave the radio's state alone, so they have no role.
        default:
            return RADIO_ROLE_NONE;
    }
}

// Whatever is not Wi-Fi is worded as Bluetooth, so this is meant only for requests of those two
// radios.
std::string radio_not_on_text(const StationRequest &req) {
    return req.sub_cmd == kWifi ? "Wi-Fi not opened" : "Bluetooth not switched on";
}

std::string radio_wait_note(const StationRequest &req) {
    char seconds[32];
    // %g drops needless zeros: 15000 ms reads "15" and 2500 ms reads "2.5".
    snprintf(seconds, sizeof seconds, "%g", req.wait_ms / 1000.0);
    bool wifi = req.sub_cmd == kWifi;
    return std::string("nothing within ") + seconds + " s: " + radio_not_on_text(req) +
           (wifi ? " (`station wifi open`), or no access point in range"
                 : " (`station bt on`), or no device in range");
}
