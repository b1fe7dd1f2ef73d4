// What the station's commands of whole runs (plan, replay, report, yield, outbox) share on the
// command line: usage errors, Ctrl-C, paths.
#pragma once

#include <atomic>
#include <string>
#include <vector>

// "station: MESSAGE" and the usage on standard error; returns the usage exit status (2).
int command_usage_error(const char *usage, const std::string &message);
// Catches Ctrl-C while `on`: the first sets the flag (the run stops after its running exchange),
// a second ends the station at once.
void command_catch_interrupt(bool on);
const std::atomic<bool> *command_interrupted();
bool command_stdout_is_tty();
// The path made absolute (as it is when it does not exist).
std::string command_absolute(const std::string &path);
// The user's folder of the station's own state (outboxes, a server's results):
// $XDG_STATE_HOME/station, else ~/.local/state/station, else /tmp/station-UID.
std::string command_state_dir();
// Makes the folder and every missing folder above it, each for this user alone (0700) when it
// is new. 0, or -1 with errno set.
int command_make_folders(const std::string &dir);
// "1.5" seconds, from 0 up to a day, as milliseconds; false for anything else.
bool command_seconds(const std::string &text, int *ms);
// The value of a "--name VALUE" option at args[*i]: true and *i moved past it.
bool command_option(const std::vector<std::string> &args, size_t *i, const char *name,
                    std::string *value);
