// Helpers for the simulator's areas: writing the files of a root on this machine and reading
// values out of a scenario without ever throwing.
//
// Paths here are paths on this machine (ctx.host("/sys/...")), not handset paths: the simulator
// builds roots for other processes and never relies on HANDSET_ROOT.
#pragma once

#include <cstdarg>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/sim_area.h"

// Sets *error (when given) from a printf-style text and returns -1.
int sim_fail(std::string *error, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// mkdir -p. Returns 0 or -1 with errno set.
int sim_mkdirs(const std::string &dir);
// Writes a whole file, making its folder first; other processes see the old text or the new
// one, never a part (written beside it and renamed). Returns 0 or -1 with a message.
int sim_write_file(const std::string &file, const std::string &text, std::string *error);
// Changes the text of a file in place, as a driver changes a sysfs value: a program that keeps
// the file open and reads it again sees the new value (a renamed new file would stay unseen),
// and never an empty file in between (the text is written over the old, then cut to length).
// Makes the file when it is missing. Returns 0 or -1 with a message.
int sim_update_file(const std::string &file, const std::string &text, std::string *error);
// Reads a whole file. Returns 0 or -1 (errno set).
int sim_read_file(const std::string &file, std::string *out);
// A one-value file as sysfs holds it: its text without the trailing white space and NULs that
// writers leave ("1\n", "1\0"), "" when it is missing. sim_read_long: its decimal value,
// `fallback` when it is missing or holds none.
std::string sim_read_value(const std::string &file);
long sim_read_long(const std::string &file, long fallback);
// The lines of a text, without their line ends (a last line without one counts too).
std::vector<std::string> sim_lines(const std::string &text);
// `text` without trailing white space and NULs.
std::string sim_trimmed(std::string text);
// Makes a FIFO (replacing whatever is there), folder included. Returns 0 or -1 with a message.
int sim_make_fifo(const std::string &file, std::string *error);
// Makes a symbolic link (replacing whatever is there), folder included.
int sim_make_link(const std::string &target, const std::string &link, std::string *error);
// Removes a file, or a folder with everything below it (links are removed, never followed).
// A missing path is not an error. Returns 0 or -1 with errno set.
int sim_remove_tree(const std::string &path);
// The folder of the running program's executable, "" when it cannot be told. What a build
// puts beside its programs (the web view's page, the other programs) is looked up from there,
// so a build tree that was moved still finds it.
std::string sim_program_dir();
// Writes a kernel module image that the platform's insertion accepts under `name`.
int sim_write_kernel_module(const SimContext &ctx, const std::string &handset_path,
                            const std::string &name, std::string *error);
// Writes the executable shell hook "/sim/module_hooks/NAME.EVENT" ("load" or "unload") that
// the platform runs after inserting or removing the module; `body` follows "#!/bin/sh".
int sim_write_module_hook(const SimContext &ctx, const std::string &name, const char *event,
                          const std::string &body, std::string *error);
// The settings file of a hardware module (a handset path such as "/sim/gps.json"), which the
// module reads at each operation: written whole when the root is built, and changed key by key
// by the module's settings (merged over the module's `defaults` when the file is missing or
// broken). Return 0, or -1 with a message.
int sim_write_module_settings(const SimContext &ctx, const char *file,
                              const nlohmann::json &settings, std::string *error);
int sim_update_module_settings(const SimContext &ctx, const char *file, const char *defaults,
                               const nlohmann::json &change, std::string *error);
// Marks the driver operations a scenario section lists under "fail" (["open", "read", ...]) as
// failing: each gets the file "fail-OP" holding "1" in `sidecar_dir` (a handset path ending
// in "/"). Returns 0 or -1 with a message.
int sim_write_fail_markers(const SimContext &ctx, const std::string &sidecar_dir,
                           const nlohmann::json &section, std::string *error);

// A scenario section: the object `name` of the scenario, or an empty object when it is absent
// or not an object (areas then use their defaults).
const nlohmann::json &sim_section(const SimContext &ctx, const char *name);
// Typed look-ups in an object; `fallback` when the key is missing or has another type.
long sim_json_int(const nlohmann::json &obj, const char *key, long fallback);
double sim_json_number(const nlohmann::json &obj, const char *key, double fallback);
bool sim_json_bool(const nlohmann::json &obj, const char *key, bool fallback);
std::string sim_json_string(const nlohmann::json &obj, const char *key,
                            const std::string &fallback);

// Checks that `name` can stand as one file name in a folder of the root: not empty, at most
// kSimMaxNameBytes, no "/", not "." or "..", no NUL and no control characters. A name that
// reaches a path must never climb out of its folder. Returns 0, or -1 with a message that
// begins with `what` (for instance "sound card name").
constexpr size_t kSimMaxNameBytes = 64;
int sim_check_name(const std::string &name, const char *what, std::string *error);

// Parses a decimal integer setting value ("-120", "4200"); false when it is not one.
bool sim_parse_long(const std::string &text, long *out);
