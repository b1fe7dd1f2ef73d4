// Programs run through the build's emulator: see emulator.h.
//
// Whether a program needs the emulator is read from its ELF header: the same class and machine
// as this process's own executable (which the emulator shows as the emulated program).
#include "sim/core/emulator.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"
#include "sim/core/sim_files.h"

namespace {

// Bytes 0 to 19 of an ELF header: magic, class, data, ..., type, machine.
bool elf_ident(const std::string &file, unsigned char out[20]) {
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    ssize_t n = read(fd.get(), out, 20);
    // A file shorter than 20 bytes fails here just as one without the ELF magic does, so a script
    // never counts as a program for the emulator.
    return n == 20 && memcmp(out, "\177ELF", 4) == 0;
}

bool same_processor(const std::string &program) {
    unsigned char self[20], other[20];
    if (!elf_ident("/proc/self/exe", self) || !elf_ident(program, other)) return false;
    // Bytes 4 and 5 are the class and byte order, 18 and 19 the machine. The machine field can be
    // compared raw because the byte orders already match.
    return self[4] == other[4] && self[5] == other[5] && memcmp(self + 18, other + 18, 2) == 0;
}

std::string find_on_path(const std::string &name) {
    if (name.find('/') != std::string::npos) return name;
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // For "/a:/b" the passes start at 0 and 3; the last one sets start to 6, past the size of 5,
    // which ends the loop.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return name;
}

// Single quotes keep the shell from expanding anything; a quote inside closes the string, adds an
// escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string shell_quote(const std::string &word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::vector<std::string> sim_emulator_for(const std::string &program) {
    const char *emulator = getenv("HANDSET_EMULATOR");
    if (!emulator || !*emulator || !same_processor(find_on_path(program))) return {};
    std::vector<std::string> words;
    const char *p = emulator;
    // Splits at runs of spaces and tabs only; quotes in the variable have no special meaning, so a
    // path containing a space becomes two words. Trailing blanks give a zero length and add no
    // word.
    while (*p) {
        size_t skip = strspn(p, " \t");
        p += skip;
        size_t len = strcspn(p, " \t");
        if (len) words.emplace_back(p, len);
        p += len;
    }
    return words;
}

int sim_install_program(const std::string &program, const std::string &link, std::string *error) {
    std::vector<std::string> emulator = sim_emulator_for(program);
    if (emulator.empty()) return sim_make_link(program, link, error);
    std::string script = "#!/bin/sh\n# " + program + ", through the build's emulator\nexec";
    for (const auto &word : emulator) script += " " + shell_quote(word);
    // "$@" hands on the caller's arguments unsplit, and the exec lets the emulator replace the
    // shell, so its exit status is the one the caller sees.
    script += " " + shell_quote(program) + " \"$@\"\n";
    if (sim_write_file(link, script, error) != 0) return -1;
    if (chmod(link.c_str(), 0755) != 0)
        return sim_fail(error, "cannot make %s executable: %s", link.c_str(), strerror(errno));
    return 0;
}
