// What the simulator's stand-in tools share. A stand-in tool replaces a handset tool that the
// programs run through the shell (`insmod`, `tinymix`, `mount`, ...): the root's
// "system/bin" comes first on the shell's PATH, and every tool built here is linked there by
// `handset-sim init`.
//
// Adding a tool:
//   1. Make a folder sim/tools/<tool>/ with <tool>.cpp and a CMakeLists.txt of two lines:
//        add_executable(<tool> <tool>.cpp)
//        target_link_libraries(<tool> PRIVATE sim_tool_support)
//      (executables land in the simulator's bin folder by themselves; one folder may build
//      several tools).
//   2. In main: `if (tool_start(argc, argv, "<tool>", kUsage) != 0) return tool_exit_code;`
//      then work through the platform layer (handset paths, kernel_module.h, properties.h...)
//      so that everything stays inside the root named by HANDSET_ROOT.
//   3. Rebuild and re-run `handset-sim init`: the tool appears as ROOT/system/bin/<tool>.
// Report errors as the handset's tool would (its message on standard error, a non-zero exit),
// since programs and their logs see exactly that.
#pragma once

// The exit status a tool returns when tool_start refused to go on.
extern int tool_exit_code;

// Handles --help (prints `usage`, exit status 0) and refuses to run outside a handset root
// (exit status 2). Returns 0 to go on, -1 when the tool should return tool_exit_code.
int tool_start(int argc, char **argv, const char *name, const char *usage);
// The root check alone, for a tool that reads its own options: 0 to go on, -1 when the tool
// should return tool_exit_code. A tool checks before it touches anything: pointed at a
// folder that is not a handset root, it must leave that folder as it was.
int tool_require_root(const char *name);
// Prints "NAME: text" to standard error and returns 1, for `return tool_error(...)`.
int tool_error(const char *name, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
