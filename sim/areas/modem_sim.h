// The simulated modem, shared by its units: the configuration (the scenario's "modem" section
// with defaults filled in, kept live in ROOT/sim/modem/state.json so that `handset-sim set`
// and tests change it while the modem serves), the answer to each command, and the server
// behind the AT channel nodes.
//
// Configuration keys (all optional in a scenario):
//   "mode"          "normal" | "silent" (never answers) | "error" (answers "ERROR" to all)
//   "delay_ms"      wait before each answer
//   "split_bytes"   >0: each answer goes out in pieces of this size, "split_gap_ms" apart
//   "version"       lines of the "AT+CGMR" answer
//   "calibration"   lines of the "AT+SGMR=0,0,3" answer
//   "sims"          card state per slot: "ready", "absent", "locked", "error" or "S,P,T"
//   "imei"          the "AT+CGSN" answer ("": ERROR), filled in from the handset's identity
//   "answers"       command -> answer that replaces the built-in one: a text is sent as it
//                   stands (an empty text: no answer), a list is sent as CR LF framed lines
//   "channels"      node path -> object with "mode", "delay_ms", "split_bytes",
//                   "split_gap_ms" and "answers" for that channel alone
//   "nodes"         the node paths to serve (default: every node below)
//   "echo"          true: each command line comes back (with its CR) before its answer
//   "urc"           a line sent, unasked, after each final "OK" ("" for none)
//   "nul_next"      true: the next answer carries a NUL byte inside its first line
//   "long_lines"    true: every answer begins with a line longer than any reader's buffer
//   "half_next"     true: only the first half of the next answer is ever sent
// The "_next" faults hit the next answer on any node and are then switched off again; the
// others last until they are switched off.
//
// The modem keeps one state of its own while it serves: the SIM card behind a factorymenu
// channel answers "AT+EUICC?" only once "AT+SFUN=2" has been accepted on that channel (the
// agent's channels belong to the running phone and always answer).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

struct SimContext;

// Every node the modem can serve and the SIM slot behind it.
struct ModemNode {
    const char *path;
    int slot;
    bool needs_sfun;  // the card answers only after "AT+SFUN=2" on this node
};
extern const ModemNode kModemNodes[];
extern const size_t kModemNodeCount;
// The slot of a node path, -1 when the path is not a modem node.
int modem_node_slot(const std::string &path);
// Whether the node's card waits for "AT+SFUN=2" (false for paths that are not modem nodes).
bool modem_node_needs_sfun(const std::string &path);

// Files of the root (host paths).
std::string modem_state_file(const std::string &root);
std::string modem_received_log(const std::string &root);

// The defaults overlaid with a scenario section (ignored when it is not an object).
nlohmann::json modem_config_from_section(const nlohmann::json &section);
// The live configuration; the defaults when the state file is missing or unreadable.
nlohmann::json modem_load_config(const std::string &root);
// Replaces the state file in one step (readers never see half of it). 0, or -1 with a message.
int modem_save_config(const std::string &root, const nlohmann::json &config, std::string *error);

// Checks a card state for "sims" ("ready", "absent", "locked", "error" or "S,P,T").
bool modem_card_state_valid(const std::string &value);

// What the modem sends for one command received on a node.
struct ModemAnswer {
    std::string echo;   // sent at once, before any delay
    std::string bytes;  // empty: no answer
    int delay_ms = 0;
    int split_bytes = 0;
    int split_gap_ms = 0;
    bool ok = false;                 // its last line is "OK" (unsolicited lines aside)
    bool spent_next_faults = false;  // a "_next" fault went into it: switch them off
};
// `sim_on`: "AT+SFUN=2" was accepted on the node before (see modem_node_needs_sfun).
ModemAnswer modem_answer(const nlohmann::json &config, const std::string &node,
                         const std::string &command, bool sim_on);
// The configuration with every "_next" fault switched off.
void modem_clear_next_faults(nlohmann::json *config);
// The line "urc" holds when `handset-sim set modem_urc on` asks for a report without a text.
extern const char kModemDefaultUrc[];

// The server: listens on the configured nodes until stopped.
void *modem_serve_start(const SimContext &ctx);
void modem_serve_stop(void *state);
