// Keeping the handset log of a served root to a size: ROOT/sim/log/main.log is renamed to
// main.log.1 (replacing the one before) once it reaches the limit.
//
// The programs and the simulator's parts append whole lines with O_APPEND, some by path at each
// line, some on a descriptor they keep and reopen once the path names another file. A rename
// never cuts a line: each write lands whole in the old file or the new one, and what lands in
// the old one is still in main.log.1 for the readers, who follow the rename (web_data.h).
#pragma once

#include <string>

// The handset log of a root, and the file it is rotated into.
std::string sim_log_file(const std::string &root);
std::string sim_rotated_log_file(const std::string &root);

// Rotates the root's log when it holds `limit` bytes or more (0: never). Returns 1 when it
// rotated, 0 when there was no need, -1 when the rename failed (errno set).
int sim_rotate_log_if_full(const std::string &root, long limit);
