// The numbers a plan's limits look at, taken from an agent's answer: the signal level of the
// strongest access point, the satellites in view, a register's value, a recording's tone...
//
// They are known by the frame that asked (sub-command and payload byte 0, the agent's own
// layout), not by the station command's words, so any command of the table that sends the
// frame has them. Every answer also has "result" (the agent's signed result) and "length" (its
// byte count), and the raw forms "byte:N" (unsigned byte N) and "s32:N" (signed 32-bit
// little-endian number at byte N) reach any byte of any answer.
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
// The value called `name` in this answer; false when it has none.
bool plan_value_of(const StationRequest &req, const StationResponse &rsp, const std::string &name,
                   double *out);
