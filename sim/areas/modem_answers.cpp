// The simulated modem's configuration and its answer to every command of the modem command
// set. A healthy modem by default: a version text, calibration records and a ready SIM in
// every slot. Answers are framed as the modem frames them: each line between CR LF pairs.
// The faults of a real line (echo, unsolicited reports, NUL bytes, overlong lines, answers cut
// short) are laid over the answer here, so that every node gets them alike.
//
// The configuration is plain JSON that users and tests edit, so every read checks its type
// and falls back to the default instead of throwing.
#include <cstdio>
#include <cstring>

#include "sim/areas/modem_sim.h"
#include "sim/core/sim_files.h"

using nlohmann::json;

const ModemNode kModemNodes[] = {
    {"/dev/stty_w1", 0, true},    {"/dev/stty_w4", 1, true},     // factorymenu channels 0, 1
    {"/dev/CHNPTYW13", 0, false}, {"/dev/CHNPTYW14", 1, false},  // the agent's SIM channels
    {"/dev/CHNPTYT13", 0, false}, {"/dev/CHNPTYT14", 1, false},  // ... and their second choice
};
const size_t kModemNodeCount = sizeof kModemNodes / sizeof kModemNodes[0];

const char kModemDefaultUrc[] = "+EUICC: 0,1,1";

namespace {

// Longer than factorymenu's line reader keeps (2047 bytes), but not by much: what a reader
// that cuts such a line would take for a line of its own is a short tail.
constexpr size_t kOverlongLineBytes = 2200;

struct CardState {
    const char *name;
    int state, pin, type;
};
// state 0 is a ready card; state 2 with type 255 is what the modem reports for an empty slot.
const CardState kCardStates[] = {
    {"ready", 0, 1, 1},
    {"absent", 2, 0, 255},
    {"locked", 1, 1, 1},
};

json default_config() {
    return json{
        {"mode", "normal"},
        {"delay_ms", 0},
        {"split_bytes", 0},
        {"split_gap_ms", 20},
        {"version", {"HSM_W16.32_P4 2026-10-14 18:20:05 dual-sim"}},
        {"calibration",
         {"BIT0:GSM850 calibrated ", "BIT1:EGSM900 calibrated ", "BIT2:DCS1800 calibrated ",
          "BIT3:PCS1900 calibrated ", "BIT4:WCDMA B1 calibrated ", "BIT5:WCDMA B8 calibrated ",
          "BIT6:Final Test passed"}},
        {"sims", {"ready", "ready"}},
        {"imei", ""},
        {"answers", json::object()},
        {"channels", json::object()},
        {"echo", false},
        {"urc", ""},
        {"nul_next", false},
        {"long_lines", false},
        {"half_next", false},
    };
}

bool config_flag(const json &config, const char *key) {
    auto it = config.find(key);
    return it != config.end() && it->is_boolean() && it->get<bool>();
}

// A value of the channel's own object when it has one, else of the whole configuration.
const json *channel_value(const json &config, const std::string &node, const char *key) {
    auto channels = config.find("channels");
    if (channels != config.end() && channels->is_object()) {
        auto ch = channels->find(node);
        if (ch != channels->end() && ch->is_object()) {
            auto it = ch->find(key);
            if (it != ch->end()) return &*it;
        }
    }
    auto it = config.find(key);
    return it == config.end() ? nullptr : &*it;
}

int channel_int(const json &config, const std::string &node, const char *key, int fallback) {
    const json *v = channel_value(config, node, key);
    return (v && v->is_number_integer()) ? v->get<int>() : fallback;
}

std::string framed(const std::string &line) {
    return "\r\n" + line + "\r\n";
}

std::string framed_lines(const json &lines) {
    std::string out;
    if (lines.is_string()) return framed(lines.get<std::string>());
    if (!lines.is_array()) return out;
    for (const auto &line : lines)
        if (line.is_string()) out += framed(line.get<std::string>());
    return out;
}

// A command's own override on the channel, then in the whole configuration.
const json *override_for(const json &config, const std::string &node, const std::string &cmd) {
    auto channels = config.find("channels");
    if (channels != config.end() && channels->is_object()) {
        auto ch = channels->find(node);
        if (ch != channels->end() && ch->is_object()) {
            auto answers = ch->find("answers");
            if (answers != ch->end() && answers->is_object()) {
                auto it = answers->find(cmd);
                if (it != answers->end()) return &*it;
            }
        }
    }
    auto answers = config.find("answers");
    if (answers != config.end() && answers->is_object()) {
        auto it = answers->find(cmd);
        if (it != answers->end()) return &*it;
    }
    return nullptr;
}

std::string card_answer(const json &config, int slot) {
    std::string card = "absent";  // a slot the scenario does not list has no card
    auto sims = config.find("sims");
    if (sims != config.end() && sims->is_array() && slot >= 0 &&
        slot < static_cast<int>(sims->size()) && (*sims)[slot].is_string())
        card = (*sims)[slot].get<std::string>();
    if (card == "error") return framed("ERROR");
    for (const auto &c : kCardStates) {
        if (card == c.name) {
            char line[64];
            snprintf(line, sizeof line, "+EUICC: %d,%d,%d", c.state, c.pin, c.type);
            return framed(line) + framed("OK");
        }
    }
    return framed("+EUICC: " + card) + framed("OK");  // a raw "S,P,T" triple
}

bool starts_with(const std::string &s, const char *prefix) {
    return s.compare(0, strlen(prefix), prefix) == 0;
}

// The built-in answers of the command set. A card whose channel has not switched the SIM on
// yet cannot be asked.
std::string builtin_answer(const json &config, const std::string &node, const std::string &cmd,
                           bool sim_on) {
    if (cmd == "AT" || starts_with(cmd, "AT+SMMSWAP=") || starts_with(cmd, "AT+SFUN=") ||
        starts_with(cmd, "AT+SPVLOOP="))
        return framed("OK");
    if (cmd == "AT+CGMR") return framed_lines(config.value("version", json())) + framed("OK");
    if (starts_with(cmd, "AT+SGMR="))
        return framed_lines(config.value("calibration", json())) + framed("OK");
    if (cmd == "AT+CGSN") {
        auto it = config.find("imei");
        std::string imei = it != config.end() && it->is_string() ? it->get<std::string>() : "";
        return imei.empty() ? framed("ERROR") : framed(imei) + framed("OK");
    }
    if (cmd == "AT+EUICC?") {
        if (modem_node_needs_sfun(node) && !sim_on) return framed("ERROR");
        return card_answer(config, modem_node_slot(node));
    }
    return framed("ERROR");
}

// A NUL byte in the middle of the answer's first line.
std::string with_nul(const std::string &bytes) {
    size_t begin = bytes.find_first_not_of("\r\n");
    if (begin == std::string::npos) begin = 0;
    size_t end = bytes.find_first_of("\r\n", begin);
    if (end == std::string::npos) end = bytes.size();
    std::string out = bytes;
    out.insert(begin + (end - begin) / 2, 1, '\0');
    return out;
}

// A report of neighbour cells whose line ends were lost: records run on past any buffer.
std::string overlong_line() {
    std::string line;
    while (line.size() < kOverlongLineBytes) line += "+ECELL: 0,1,1;";
    return framed(line);
}

// Whether an answer accepts the command: its last line is "OK".
bool answer_ok(const std::string &bytes) {
    size_t end = bytes.find_last_not_of("\r\n");
    if (end == std::string::npos) return false;
    size_t begin = bytes.find_last_of("\r\n", end);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return bytes.compare(begin, end + 1 - begin, "OK") == 0;
}

// The faults of the configuration laid over an answer that is sent.
void add_faults(const json &config, ModemAnswer *answer) {
    bool nul = config_flag(config, "nul_next");
    bool overlong = config_flag(config, "long_lines");
    bool half = config_flag(config, "half_next");
    if (nul) answer->bytes = with_nul(answer->bytes);
    if (overlong) answer->bytes = overlong_line() + answer->bytes;
    if (half) answer->bytes.resize(answer->bytes.size() / 2);
    answer->spent_next_faults = nul || half;
    answer->ok = answer_ok(answer->bytes);
    auto urc = config.find("urc");
    if (urc != config.end() && urc->is_string() && !urc->get<std::string>().empty() && answer->ok)
        answer->bytes += framed(urc->get<std::string>());
}

}  // namespace

int modem_node_slot(const std::string &path) {
    for (size_t i = 0; i < kModemNodeCount; i++)
        if (path == kModemNodes[i].path) return kModemNodes[i].slot;
    return -1;
}

bool modem_node_needs_sfun(const std::string &path) {
    for (size_t i = 0; i < kModemNodeCount; i++)
        if (path == kModemNodes[i].path) return kModemNodes[i].needs_sfun;
    return false;
}

std::string modem_state_file(const std::string &root) {
    return root + "/sim/modem/state.json";
}
std::string modem_received_log(const std::string &root) {
    return root + "/sim/modem/received.log";
}

json modem_config_from_section(const json &section) {
    json config = default_config();
    if (section.is_object())
        for (auto it = section.begin(); it != section.end(); ++it) config[it.key()] = it.value();
    return config;
}

json modem_load_config(const std::string &root) {
    std::string text;
    if (sim_read_file(modem_state_file(root), &text) != 0) return default_config();
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return default_config();
    return parsed;
}

int modem_save_config(const std::string &root, const json &config, std::string *error) {
    return sim_write_file(modem_state_file(root), config.dump(2) + "\n", error);
}

bool modem_card_state_valid(const std::string &value) {
    if (value == "error") return true;
    for (const auto &c : kCardStates)
        if (value == c.name) return true;
    int s, p, t;
    char rest;
    return sscanf(value.c_str(), "%d,%d,%d%c", &s, &p, &t, &rest) == 3;
}

ModemAnswer modem_answer(const json &config, const std::string &node, const std::string &cmd,
                         bool sim_on) {
    ModemAnswer answer;
    answer.delay_ms = channel_int(config, node, "delay_ms", 0);
    answer.split_bytes = channel_int(config, node, "split_bytes", 0);
    answer.split_gap_ms = channel_int(config, node, "split_gap_ms", 20);

    const json *mode_value = channel_value(config, node, "mode");
    std::string mode =
        (mode_value && mode_value->is_string()) ? mode_value->get<std::string>() : "normal";
    if (mode == "silent") return answer;
    if (config_flag(config, "echo")) answer.echo = cmd + "\r";
    if (mode == "error") {
        answer.bytes = framed("ERROR");
    } else if (const json *own = override_for(config, node, cmd)) {
        answer.bytes = own->is_string() ? own->get<std::string>() : framed_lines(*own);
    } else {
        answer.bytes = builtin_answer(config, node, cmd, sim_on);
    }
    if (!answer.bytes.empty()) add_faults(config, &answer);
    return answer;
}

void modem_clear_next_faults(json *config) {
    for (const char *key : {"nul_next", "half_next"}) (*config)[key] = false;
}
