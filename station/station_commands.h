// The station's commands: each turns its words into one command frame for the agent and the
// agent's answer into text. "send" is the raw form (any sub-command, any payload); the named
// commands know their payload layout and decode the answer.
//
// A test plan runs the same table: find the command, build the request from its words, send it
// with station_transact (station_link.h), decode the answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "station/station_link.h"

struct StationRequest {
    uint8_t sub_cmd = 0;
    std::vector<uint8_t> payload;
    int op = 0;            // which form of the command (e.g. gpio read or write), for the decoder
    std::string out_file;  // where the decoder saves the response bytes ("" for nowhere)
    // A search that the agent answers -1 until it has found something (a Wi-Fi scan, a
    // Bluetooth inquiry): the command line asks again until it answers 0 or this long has
    // passed; a plan step without a "poll" of its own polls as long. 0: one frame.
    int wait_ms = 0;
    // A command of several frames (a recording: open, reads, close) runs them itself on the
    // connected agent and leaves the answer to decode in *rsp; 0, or -1 when the link failed.
    // nullptr: the one frame above.
    int (*run)(StationConn *conn, const StationRequest &req, int reply_ms, StationResponse *rsp,
               std::string *error) = nullptr;
};

enum StationOutcome {
    STATION_OK = 0,      // the agent did what was asked
    STATION_FAILED = 1,  // the agent answered with a failure
};

struct StationCommand {
    const char *name;
    const char *usage;  // one line of forms, e.g. "gpio read PIN SELECTOR | gpio release PIN"
    const char *help;   // what the forms do, the answer, an example
    // From the words after the name; -1 with a message when they do not fit the usage.
    int (*build)(const std::vector<std::string> &args, StationRequest *req, std::string *error);
    // The answer as text (no trailing newline) and its outcome.
    StationOutcome (*decode)(const StationRequest &req, const StationResponse &rsp,
                             std::string *text);
};

// Runs the request on the connected agent: its own frames (run), the frame asked again until
// the agent answers 0 or more (wait_ms), or the one frame. 0 with the last answer in *rsp, or
// -1 when the link failed. `progress` (station_link.h) sees a command that asks again.
int station_exchange(StationConn *conn, const StationRequest &req, int reply_ms,
                     StationWaitProgress progress, void *progress_ctx, StationResponse *rsp,
                     std::string *error);

const StationCommand *station_commands(size_t *count);
const StationCommand *station_find_command(const std::string &name);
// A number in C notation ("5", "0x3c"), within [min, max]; false otherwise.
bool station_parse_number(const std::string &text, long min, long max, long *out);
// `what`, then the answer's bytes: in hexadecimal, or saved in the request's out_file
// (`saved_as` joins `what` to the file's name). STATION_FAILED when the file could not be written.
StationOutcome station_print_or_save(const StationRequest &req, const StationResponse &rsp,
                                     const std::string &what, const char *saved_as,
                                     std::string *text);
