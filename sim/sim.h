// The simulated handset, as a library: building a root from a scenario, serving it, and the
// operations behind `handset-sim key|touch|set|screenshot`. Tests use these directly.
#pragma once

#include <string>
#include <vector>

// The scenario files shipped with the simulator ("default" is a healthy handset).
std::string sim_scenario_path(const std::string &name);

// Builds (or rebuilds) the root at `root` from a scenario file. Returns 0, or -1 with a message.
int sim_init_root(const std::string &root, const std::string &scenario_file, std::string *error);

// Serving: holds every FIFO of the root open and runs each area's service (modem channels,
// the co-processor log stream, ...). Stop joins everything.
struct SimServer;
struct SimServeOptions {
    // The handset log (ROOT/sim/log/main.log) is renamed to main.log.1, replacing the one
    // before, once it holds this many bytes; 0 never rotates it. `handset-sim serve` and `run`
    // rotate at kSimDefaultLogLimit unless told otherwise.
    long log_limit = 0;
};
constexpr long kSimDefaultLogLimit = 1024 * 1024;
SimServer *sim_serve_start(const std::string &root, const SimServeOptions &options,
                           std::string *error);
SimServer *sim_serve_start(const std::string &root, std::string *error);
void sim_serve_stop(SimServer *server);

// A key press and release on the device that has the key (a Linux key code or a name such as
// "power", "volumedown", "menu"). Returns 0, or -1 with a message.
int sim_key(const std::string &root, const std::string &key, std::string *error);
// A touch down at the first point, moves through the others, and a lift; screen pixels. Points
// must lie on the display or on a virtual key of the panel's map (sim_touch_check_point); with
// one that does not, nothing is delivered.
int sim_touch(const std::string &root, const std::vector<std::pair<int, int>> &points,
              std::string *error);
// Whether a touch at (x, y) can land on the root's panel: 0; 1 with "X,Y is outside the W x H
// panel (x 0..W-1, y 0..H-1)" when it cannot; -1 with a message when the root has no panel.
int sim_touch_check_point(const std::string &root, int x, int y, std::string *error);
// One step of a touch that goes on while someone holds it (the web view's pointer): a down at
// (x, y), moves, and an up (x and y unused), each delivered as its own report. A down or move
// off the panel is refused as by sim_touch.
enum SimTouchPhase { SIM_TOUCH_DOWN, SIM_TOUCH_MOVE, SIM_TOUCH_UP };
int sim_touch_step(const std::string &root, SimTouchPhase phase, int x, int y, std::string *error);
// Changes one hardware value. sim_set_help() lists the names.
int sim_set(const std::string &root, const std::string &name, const std::string &value,
            std::string *error);
std::string sim_set_help();
// The names and one-line helps of every setting, sorted by name.
struct SimSettingInfo {
    std::string name, help;
};
std::vector<SimSettingInfo> sim_settings();
// Writes the frame the display shows (the half that yoffset selects) as a PNG.
int sim_screenshot(const std::string &root, const std::string &png_file, std::string *error);

// The web view of a root on 127.0.0.1: the live screen, keys, touch, settings, the log, the
// stored verdicts and the modem's commands. `port` 0 takes a free port. The root should be
// served (sim_serve_start) for keys and touches to reach the programs. Returns null with a
// message when it cannot listen.
struct SimWeb;
SimWeb *sim_web_start(const std::string &root, int port, std::string *error);
// The port it listens on.
int sim_web_port(const SimWeb *web);
void sim_web_stop(SimWeb *web);
