// The numbers a plan's limits look at, taken from an agent's answer: the signal level of the
// strongest access point, the satellites in view, a register's value, a recording's tone...
//
// They are known by the frame that asked (sub-command and payload byte 0, the agent's own
// layout), not by the station command's words, so any command of the table that sends the
// frame has them. Every answer also has "result" (the agent's signed result) and "length" (its
// byte count), and the raw forms "byte:N" (unsigned byte N) and "s32:N" (signed 32-bit
// little-endian number at byte N) reach any byte of any answer.
//
// Every value has its unit ("Hz", "dBm", "bytes"; "" for a plain number: a count, a level, a
// register's contents), which a plan's limits may name and the results carry.
#pragma once

#include <string>
#include <vector>

#include "station/station_commands.h"

struct PlanValue {
    std::string name;
    double value;
};

// The values of this answer (an answer too short for a value simply lacks it).
std::vector<PlanValue> plan_values(const StationRequest &req, const StationResponse &rsp);
// The names an answer to this request can have, for checking a plan before it runs.
std::vector<std::string> plan_value_names(const StationRequest &req);
// Whether `name` is a value of such an answer (a named one or a raw form).
bool plan_value_known(const StationRequest &req, const std::string &name);
// The unit of a value of such an answer ("" for a plain number or an unknown name).
std::string plan_value_unit(const StationRequest &req, const std::string &name);

// The answers that have values of their own, by the command words that ask for them: for the
// help of each command and for checking that the words and the table agree.
struct PlanValueForm {
    const char *words;  // a command line that asks for it, e.g. "wifi levels"
    const char *shown;  // how the help names the form, e.g. "wifi levels"
    std::vector<std::pair<std::string, std::string>> values;  // names and units
};
std::vector<PlanValueForm> plan_value_forms();
// The lines of `station COMMAND --help` that list the values of the command's answers.
std::string plan_values_help(const std::string &command);
// The value called `name` in this answer; false when it has none.
bool plan_value_of(const StationRequest &req, const StationResponse &rsp, const std::string &name,
                   double *out);
