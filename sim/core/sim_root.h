// What the simulator's commands share about a root: checking that a folder is one, and
// loading the scenario copy that `init` left in it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

// The absolute form of a root path, without a trailing slash.
std::string sim_absolute_root(const std::string &root);
// 0 when `root` holds a root made by `handset-sim init`; -1 with a message otherwise.
int sim_check_root(const std::string &root, std::string *error);
// Reads and parses a scenario file. Returns 0, or -1 with a message.
int sim_load_scenario(const std::string &file, nlohmann::json *out, std::string *error);
// The scenario copy of a root (ROOT/sim/scenario.json).
int sim_load_root_scenario(const std::string &root, nlohmann::json *out, std::string *error);
// The pid of the process serving the root (as written by it, possibly in another PID
// namespace), or 0 when none serves it.
int sim_running_server(const std::string &root);
