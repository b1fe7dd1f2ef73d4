// The camera library of the simulated handset: which build of the simulated library a root
// gets, in which folder and under which name, and its settings file.
//
// Scenario section "camera" (every key optional):
//   "library"  "system" (default): /system/lib/hw; "vendor": /vendor/lib/hw; "none": no library
//   "entries"  "all" (default), or a library lacking some: "no_testmode", "no_capture",
//              "no_close" (both close entries), "no_flash"
//   "board"    the name part of camera.<board>.so; default: the handset's "ro.hardware"
//   the library's own settings ("sensors", "image_size", ...; see
//   sim/modules/camera/camera_defaults.h), written into "sim/camera.json"
// The library is linked as camera.<board>.so (what the factory menu loads) and also as
// camera.default.so (the agent's last choice). `handset-sim set ROOT camera_library
// system|vendor|none` moves or removes it.
#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim/core/sim_files.h"
#include "sim/sim_area.h"

#ifndef SIM_BUILD_DIR
#define SIM_BUILD_DIR "."
#endif

namespace {

const char *const kLibraryDirs[] = {"/system/lib/hw", "/vendor/lib/hw"};

struct EntriesBuild {
    const char *entries;
    const char *file;  // in SIM_BUILD_DIR/lib/camera
};
const EntriesBuild kBuilds[] = {
    {"all", "camera_sim.so"},
    {"no_testmode", "camera_sim_no_testmode.so"},
    {"no_capture", "camera_sim_no_capture.so"},
    {"no_close", "camera_sim_no_close.so"},
    {"no_flash", "camera_sim_no_flash.so"},
};

// The board name of the library file: the scenario's, else the handset's "ro.hardware" (the
// scenario's properties, which the system area stores); "" when neither names one.
int camera_board(const SimContext &ctx, std::string *board, std::string *error) {
    std::string hw = sim_json_string(sim_section(ctx, "properties"), "ro.hardware", "");
    *board = sim_json_string(sim_section(ctx, "camera"), "board", hw);
    if (board->find('/') != std::string::npos || *board == "." || *board == "..")
        return sim_fail(error, "camera: board must be a plain name, not \"%s\"", board->c_str());
    return 0;
}

// Removes the library from both folders, then links it into the one `where` names.
int camera_install(const SimContext &ctx, const std::string &where, const std::string &board,
                   std::string *error) {
    const nlohmann::json &s = sim_section(ctx, "camera");
    std::string entries = sim_json_string(s, "entries", "all");
    const EntriesBuild *build = nullptr;
    for (const auto &b : kBuilds)
        if (entries == b.entries) build = &b;
    if (!build)
        return sim_fail(error,
                        "camera: entries must be all, no_testmode, no_capture, no_close or "
                        "no_flash, not \"%s\"",
                        entries.c_str());
    const char *dir = nullptr;
    if (where == "system")
        dir = kLibraryDirs[0];
    else if (where == "vendor")
        dir = kLibraryDirs[1];
    else if (where != "none")
        return sim_fail(error, "camera: library must be system, vendor or none, not \"%s\"",
                        where.c_str());

    std::vector<std::string> names = {"camera.default.so"};
    if (!board.empty() && board != "default") names.push_back("camera." + board + ".so");
    for (const char *d : kLibraryDirs)
        for (const auto &name : names)
            if (sim_remove_tree(ctx.host(std::string(d) + "/" + name)) != 0)
                return sim_fail(error, "camera: cannot remove %s/%s: %s", d, name.c_str(),
                                strerror(errno));
    if (!dir) return 0;
    std::string built = std::string(SIM_BUILD_DIR) + "/lib/camera/" + build->file;
    // A build without the simulated modules leaves the handset without a camera library.
    if (access(built.c_str(), R_OK) != 0) return 0;
    for (const auto &name : names)
        if (sim_make_link(built, ctx.host(std::string(dir) + "/" + name), error) != 0) return -1;
    return 0;
}

int camera_build(const SimContext &ctx, std::string *error) {
    const nlohmann::json &s = sim_section(ctx, "camera");
    std::string board;
    if (camera_board(ctx, &board, error) != 0) return -1;
    if (camera_install(ctx, sim_json_string(s, "library", "system"), board, error) != 0) return -1;
    nlohmann::json settings = s;
    for (const char *key : {"library", "entries", "board"}) settings.erase(key);
    if (sim_mkdirs(ctx.host("/sim/camera")) != 0)
        return sim_fail(error, "camera: %s: %s", ctx.host("/sim/camera").c_str(), strerror(errno));
    return sim_write_module_settings(ctx, "/sim/camera.json", settings, error);
}

int camera_set_library(const SimContext &ctx, const std::string &value, std::string *error) {
    std::string board;
    if (camera_board(ctx, &board, error) != 0) return -1;
    return camera_install(ctx, value, board, error);
}

const SimSetting kCameraSettings[] = {
    {"camera_library", "system|vendor|none: where the camera library is installed, or none",
     camera_set_library},
    {nullptr, nullptr, nullptr},
};

const SimArea kCameraArea = {"camera", camera_build, nullptr, nullptr, kCameraSettings};

}  // namespace

SIM_AREA(kCameraArea);
