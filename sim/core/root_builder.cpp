// Building a handset root from a scenario: the folders every handset has, the scenario copy,
// each hardware area's files, and the simulated modules and stand-in tools of this build.
//
// A rebuild starts from nothing, so it only ever empties a folder that is a root already (or
// is empty): `init` pointed at the wrong folder by mistake refuses instead of wiping it. The
// root's mark (platform/paths.h) is what the programs look for before they touch a folder.
#include <cerrno>
#include <climits>
#include <cstring>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "sim/core/emulator.h"
#include "sim/core/sim_files.h"
#include "sim/core/sim_root.h"
#include "sim/sim.h"
#include "sim/sim_area.h"

#ifndef SIM_SOURCE_DIR
#define SIM_SOURCE_DIR "."
#endif
#ifndef SIM_BUILD_DIR
#define SIM_BUILD_DIR "."
#endif

namespace {

const char *const kBaseFolders[] = {
    "/dev",
    "/dev/input",
    "/dev/socket",
    "/dev/graphics",
    "/dev/block",
    "/sys",
    "/proc",
    "/system/bin",
    "/system/xbin",
    "/system/lib/hw",
    "/system/lib/modules",
    "/system/media",
    "/vendor/lib/hw",
    "/data",
    "/data/misc",
    "/productinfo",
    "/sdcard",
    "/sim/dev",
    "/sim/log",
    "/sim/services",
    "/sim/modules",
    "/sim/power",
    "/sim/module_hooks",
};

bool is_empty_dir(const std::string &dir) {
    UniqueDir d(opendir(dir.c_str()));
    if (!d.valid()) return false;
    while (struct dirent *e = readdir(d.get()))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) return false;
    return true;
}

// Empties an existing root (or accepts a new or empty folder).
int prepare_folder(const std::string &root, std::string *error) {
    struct stat st;
    if (stat(root.c_str(), &st) != 0) {
        if (errno != ENOENT) return sim_fail(error, "%s: %s", root.c_str(), strerror(errno));
        if (sim_mkdirs(root) != 0)
            return sim_fail(error, "cannot make %s: %s", root.c_str(), strerror(errno));
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) return sim_fail(error, "%s is not a folder", root.c_str());
    if (is_empty_dir(root)) return 0;
    if (handset_check_root(root.c_str(), nullptr) != 0)
        return sim_fail(error,
                        "%s is neither empty nor a handset root; refusing to empty it "
                        "(choose a new or empty folder)",
                        root.c_str());
    if (int pid = sim_running_server(root))
        return sim_fail(error, "a simulator (pid %d) is serving %s; stop it first", pid,
                        root.c_str());
    UniqueDir d(opendir(root.c_str()));
    if (!d.valid()) return sim_fail(error, "%s: %s", root.c_str(), strerror(errno));
    int rc = 0;
    while (struct dirent *e = readdir(d.get())) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        if (sim_remove_tree(root + "/" + e->d_name) != 0) rc = -1;
    }
    d.reset();
    if (rc) return sim_fail(error, "cannot empty %s: %s", root.c_str(), strerror(errno));
    return 0;
}

// Links every file of a build folder into a folder of the root.
int install_built(const std::string &from, const std::string &to, const char *suffix,
                  std::string *error) {
    UniqueDir d(opendir(from.c_str()));
    if (!d.valid()) return 0;  // nothing of that kind is built
    while (struct dirent *e = readdir(d.get())) {
        std::string name = e->d_name;
        if (name[0] == '.') continue;
        if (suffix && (name.size() < strlen(suffix) ||
                       name.compare(name.size() - strlen(suffix), std::string::npos, suffix) != 0))
            continue;
        // A folder of tools holds programs, which a cross build runs through its emulator.
        if ((suffix ? sim_make_link(from + "/" + name, to + "/" + name, error)
                    : sim_install_program(from + "/" + name, to + "/" + name, error)) != 0)
            return -1;
    }
    return 0;
}

}  // namespace

std::string sim_scenario_path(const std::string &name) {
    return std::string(SIM_SOURCE_DIR) + "/scenarios/" + name + ".json";
}

std::string sim_absolute_root(const std::string &root) {
    std::string out = root;
    if (!out.empty() && out[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd)) out = std::string(cwd) + "/" + out;
    }
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

int sim_check_root(const std::string &root, std::string *error) {
    if (root.empty()) return sim_fail(error, "no root given");
    std::string why;
    if (handset_check_root(root.c_str(), &why) != 0) return sim_fail(error, "%s", why.c_str());
    return 0;
}

// A scenario may name another in "extends" (a scenario name, or a file relative to its own
// folder) and give only what differs: its sections are merged into the other's as a JSON merge
// patch (objects merge key by key, anything else replaces), so a failure scenario stays a few
// lines and follows every section added to the one it extends.
static int load_scenario(const std::string &file, int depth, nlohmann::json *out,
                         std::string *error) {
    std::string text;
    if (sim_read_file(file, &text) != 0)
        return sim_fail(error, "cannot read scenario %s: %s", file.c_str(), strerror(errno));
    nlohmann::json own = nlohmann::json::parse(text, nullptr, false);
    if (own.is_discarded()) return sim_fail(error, "scenario %s is not valid JSON", file.c_str());
    if (!own.is_object())
        return sim_fail(error, "scenario %s must be a JSON object of sections", file.c_str());
    auto base = own.find("extends");
    if (base == own.end()) {
        *out = std::move(own);
        return 0;
    }
    if (!base->is_string() || base->get<std::string>().empty())
        return sim_fail(error, "%s: \"extends\" must name a scenario", file.c_str());
    if (depth >= 8)
        return sim_fail(error, "%s: scenarios extend each other in a loop", file.c_str());
    std::string name = base->get<std::string>();
    bool is_file = name.find('/') != std::string::npos ||
                   (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0);
    std::string folder = file.substr(0, file.rfind('/') + 1);
    std::string base_file = name[0] == '/' ? name : folder + name + (is_file ? "" : ".json");
    if (!is_file && access(base_file.c_str(), F_OK) != 0) base_file = sim_scenario_path(name);
    if (load_scenario(base_file, depth + 1, out, error) != 0) return -1;
    own.erase("extends");
    out->merge_patch(own);
    return 0;
}

int sim_load_scenario(const std::string &file, nlohmann::json *out, std::string *error) {
    return load_scenario(file, 0, out, error);
}

int sim_load_root_scenario(const std::string &root, nlohmann::json *out, std::string *error) {
    if (sim_check_root(root, error) != 0) return -1;
    return sim_load_scenario(root + "/sim/scenario.json", out, error);
}

int sim_running_server(const std::string &root) {
    // The server holds an exclusive lock on its pid file: unlike the pid, the lock is right
    // across PID namespaces and goes away with a server that crashed.
    UniqueFd fd(open((root + "/sim/serve.pid").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return 0;
    if (flock(fd.get(), LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK) return 0;
    char buf[32] = {};
    long v;
    std::string text(buf, (size_t)std::max<ssize_t>(0, read(fd.get(), buf, sizeof buf - 1)));
    return sim_parse_long(sim_trimmed(text), &v) && v > 0 ? (int)v : 1;
}

int sim_init_root(const std::string &root_arg, const std::string &scenario_file,
                  std::string *error) {
    if (root_arg.empty()) return sim_fail(error, "no root given");
    std::string root = sim_absolute_root(root_arg);
    if (root == "/") return sim_fail(error, "refusing to use / as a handset root");
    nlohmann::json scenario;
    if (sim_load_scenario(scenario_file, &scenario, error) != 0) return -1;
    if (prepare_folder(root, error) != 0) return -1;
    // The mark goes first: a build that fails half-way leaves a root that init may empty again.
    if (handset_mark_root(root.c_str()) != 0)
        return sim_fail(error, "cannot mark %s as a handset root: %s", root.c_str(),
                        strerror(errno));

    for (const char *folder : kBaseFolders)
        if (sim_mkdirs(root + folder) != 0)
            return sim_fail(error, "cannot make %s%s: %s", root.c_str(), folder, strerror(errno));
    if (sim_write_file(root + "/sim/scenario.json", scenario.dump(2) + "\n", error) != 0) return -1;

    SimContext ctx{root, scenario};
    size_t count = 0;
    const SimArea *const *areas = sim_areas(&count);
    for (size_t i = 0; i < count; i++) {
        if (!areas[i]->build) continue;
        std::string why;
        if (areas[i]->build(ctx, &why) != 0)
            return sim_fail(error, "%s: %s", areas[i]->name, why.c_str());
    }

    if (install_built(SIM_BUILD_DIR "/bin", root + "/system/bin", nullptr, error) != 0 ||
        install_built(SIM_BUILD_DIR "/lib/hw", root + "/system/lib/hw", ".so", error) != 0)
        return -1;
    return 0;
}
