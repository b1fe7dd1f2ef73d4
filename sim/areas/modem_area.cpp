// The modem area of the simulated handset: builds the modem's live configuration from the
// scenario's "modem" section (defaults when there is none), serves the AT channel nodes, and
// offers the `handset-sim set` names that change the modem and the SIM cards while it runs. Its
// IMEI is the handset's identity (identity.h).
#include <cerrno>
#include <cstring>

#include "sim/areas/identity.h"
#include "sim/areas/modem_sim.h"
#include "sim/core/sim_files.h"
#include "sim/sim_area.h"

namespace {

// Anything the scenario leaves out comes from the defaults. A failure at any step returns with the
// steps before it already done, so the stored configuration may be new while the command log is
// still the old one.
int build_modem(const SimContext &ctx, std::string *error) {
    nlohmann::json config = modem_config_from_section(sim_section(ctx, "modem"));
    SimIdentity id;
    if (sim_identity(ctx, &id, error) != 0) return -1;
    // Set after the section is merged, so an "imei" written in the scenario is always replaced by
    // the handset's identity.
    config["imei"] = id.imei;
    if (modem_save_config(ctx.root, config, error) != 0) return -1;
    std::string dev = ctx.host("/dev");
    if (sim_mkdirs(dev) != 0) return sim_fail(error, "%s: %s", dev.c_str(), strerror(errno));
    // A rebuilt root starts with an empty record of commands.
    return sim_write_file(modem_received_log(ctx.root), "", error);
}

// Loads the live configuration, lets `change` edit it and stores it again.
template <typename Change>
int update_config(const SimContext &ctx, std::string *error, Change change) {
    // An unreadable file or one that is not a JSON object loads as the defaults, so the save below
    // then replaces it with the defaults plus this one change.
    nlohmann::json config = modem_load_config(ctx.root);
    change(config);
    return modem_save_config(ctx.root, config, error);
}

int set_mode(const SimContext &ctx, const std::string &value, std::string *error) {
    // modem_answer takes an unknown mode for normal, so a misspelt one would pass unnoticed if it
    // were stored. A "mode" in a channel's own object still wins over this one.
    if (value != "normal" && value != "silent" && value != "error")
        return sim_fail(error, "expected normal, silent or error");
    return update_config(ctx, error, [&](nlohmann::json &c) { c["mode"] = value; });
}

// `slot` must not be negative: the cast below would turn it into a huge size and the filling loop
// would not end.
int set_card(const SimContext &ctx, int slot, const std::string &value, std::string *error) {
    if (!modem_card_state_valid(value)) {
        return sim_fail(error, "expected ready, absent, locked, error or STATE,PIN,TYPE");
    }
    return update_config(ctx, error, [&](nlohmann::json &c) {
        // Indexing a missing "sims" creates a null, which becomes an empty list here. Setting slot
        // 1 on an empty list first adds "absent" twice, then overwrites the second, so slot 0
        // reads as having no card.
        if (!c["sims"].is_array()) c["sims"] = nlohmann::json::array();
        while (c["sims"].size() <= static_cast<size_t>(slot)) c["sims"].push_back("absent");
        c["sims"][slot] = value;
    });
}

int set_sim0(const SimContext &ctx, const std::string &value, std::string *error) {
    return set_card(ctx, 0, value, error);
}
int set_sim1(const SimContext &ctx, const std::string &value, std::string *error) {
    return set_card(ctx, 1, value, error);
}

int set_number(const SimContext &ctx, const char *key, const std::string &value,
               std::string *error) {
    long n;
    if (!sim_parse_long(value, &n) || n < 0 || n > 600000)
        return sim_fail(error, "expected a number from 0 to 600000");
    // Stored as a JSON integer because channel_int ignores other types; the upper limit keeps the
    // cast from losing digits.
    return update_config(ctx, error, [&](nlohmann::json &c) { c[key] = static_cast<int>(n); });
}

int set_flag(const SimContext &ctx, const char *key, const std::string &value, std::string *error) {
    if (value != "on" && value != "off") return sim_fail(error, "expected on or off");
    // Stored as a real boolean: config_flag would read the text "on" as false.
    return update_config(ctx, error, [&](nlohmann::json &c) { c[key] = value == "on"; });
}

int set_echo(const SimContext &ctx, const std::string &value, std::string *error) {
    return set_flag(ctx, "echo", value, error);
}
// Lasts for one answer: the server clears this flag and half_next together once either was used. A
// silent modem uses up neither.
int set_nul(const SimContext &ctx, const std::string &value, std::string *error) {
    return set_flag(ctx, "nul_next", value, error);
}
// Stays on until switched off. The extra line goes in front, so the final OK still counts and
// AT+SFUN=2 still switches the SIM on.
int set_long(const SimContext &ctx, const std::string &value, std::string *error) {
    return set_flag(ctx, "long_lines", value, error);
}
// A plain OK is 6 bytes with its line ends, so 3 are sent: CR, LF and "O". That no longer counts
// as accepted, so a halved AT+SFUN=2 leaves the SIM off.
int set_half(const SimContext &ctx, const std::string &value, std::string *error) {
    return set_flag(ctx, "half_next", value, error);
}

int set_urc(const SimContext &ctx, const std::string &value, std::string *error) {
    // The report is framed as a single line when sent, so a line break inside it would make
    // several.
    if (value.empty() || value.find_first_of("\r\n") != std::string::npos)
        return sim_fail(error, "expected on, off or one line of text");
    // The empty text stored for off is what add_faults takes as no report.
    std::string line = value == "on" ? kModemDefaultUrc : value == "off" ? "" : value;
    return update_config(ctx, error, [&](nlohmann::json &c) { c["urc"] = line; });
}

int set_imei(const SimContext &ctx, const std::string &value, std::string *error) {
    // AT+CGSN answers ERROR when the stored text is empty.
    std::string imei = value == "none" ? "" : value;
    if (!imei.empty() && !sim_imei_valid(imei))
        return sim_fail(error, "expected 15 digits ending in their Luhn check digit, or none");
    return update_config(ctx, error, [&](nlohmann::json &c) { c["imei"] = imei; });
}

int set_delay(const SimContext &ctx, const std::string &value, std::string *error) {
    return set_number(ctx, "delay_ms", value, error);
}
// With 4, the 6 bytes of a plain OK go out as CR LF "OK", then CR LF after split_gap_ms, 20 by
// default.
int set_split(const SimContext &ctx, const std::string &value, std::string *error) {
    return set_number(ctx, "split_bytes", value, error);
}

const SimSetting kModemSettings[] = {
    {"modem", "normal|silent|error: the modem answers, stays silent, or answers ERROR to all",
     set_mode},
    {"sim0", "ready|absent|locked|error|STATE,PIN,TYPE: the card in SIM slot 1", set_sim0},
    {"sim1", "ready|absent|locked|error|STATE,PIN,TYPE: the card in SIM slot 2", set_sim1},
    {"imei", "DIGITS|none: the IMEI the modem answers to AT+CGSN (none: it answers ERROR)",
     set_imei},
    {"modem_delay", "MS: the modem waits this long before each answer (0: at once)", set_delay},
    {"modem_split", "BYTES: answers go out in pieces of this size (0: whole)", set_split},
    {"modem_echo", "on|off: the modem echoes each command line before its answer", set_echo},
    {"modem_urc",
     "on|off|TEXT: after each final OK the modem also sends this unsolicited line (on: a card "
     "report)",
     set_urc},
    {"modem_nul", "on|off: the next answer carries a NUL byte inside its first line", set_nul},
    {"modem_long", "on|off: every answer begins with a line longer than any reader's buffer",
     set_long},
    {"modem_half", "on|off: only the first half of the next answer is sent, then nothing",
     set_half},
    {nullptr, nullptr, nullptr},
};

// The settings are passed without a count, so the null entry has to stay last in the table. The
// pointer modem_serve_start returns is the state modem_serve_stop expects back; null, from a
// failed start, is accepted there.
const SimArea kModemArea = {"modem", build_modem, modem_serve_start, modem_serve_stop,
                            kModemSettings};
SIM_AREA(kModemArea);

}  // namespace
