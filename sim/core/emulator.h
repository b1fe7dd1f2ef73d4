// Programs of a cross build, started on the build machine through a user-mode emulator.
//
// A build for the handsets' processor runs its tests here under the emulator that CTest names
// in HANDSET_EMULATOR (for instance "qemu-arm"). The kernel cannot run such a program itself,
// so whatever the build's own programs start in turn (a test starting the programs under test,
// the simulator starting both programs, a shell running a stand-in tool of the root) goes
// through the same emulator. Without HANDSET_EMULATOR everything runs as it is.
#pragma once

#include <string>
#include <vector>

// The words to put before `program` (a path, or a name looked up in PATH) to run it: the
// emulator's command when HANDSET_EMULATOR is set and the program is an executable for the
// processor of the running program itself; nothing for a native program such as /bin/sh.
std::vector<std::string> sim_emulator_for(const std::string &program);

// Installs a program of this build into a root at `link`: a symbolic link, or, when the
// program needs the emulator, a small shell script that runs it through the emulator (so the
// shell finds it on PATH like any tool). Returns 0 or -1 with a message.
int sim_install_program(const std::string &program, const std::string &link, std::string *error);
