// A served root for the modem link's tests: a fresh default handset whose simulated modem
// answers on the AT channel nodes, with ways to script the modem and to read what it received.
#pragma once

#include <gtest/gtest.h>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "factorymenu/modem/modem.h"
#include "sim/areas/modem_sim.h"
#include "sim/sim.h"
#include "tests/factorymenu/screen_pixels.h"
#include "tests/support/temp_root.h"

// "<node> <command>" lines, in the order the simulated modem of `root` received them.
inline std::vector<std::string> modem_received(const TempRoot &root) {
    std::vector<std::string> lines;
    std::istringstream in(root.read("/sim/modem/received.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// What the modem hears from a start-up with two channels.
inline const std::vector<std::string> &two_channel_startup() {
    static const std::vector<std::string> lines = {
        "/dev/stty_w1 AT",        "/dev/stty_w1 AT+SMMSWAP=0", "/dev/stty_w1 AT+SFUN=2",
        "/dev/stty_w4 AT+SFUN=2", "/dev/stty_w1 AT+CGMR",      "/dev/stty_w1 AT+SGMR=0,0,3",
    };
    return lines;
}

// Edits the live configuration of the simulated modem of `root` (it applies from the next
// command on).
template <typename Change>
void configure_modem(const TempRoot &root, Change change) {
    nlohmann::json config = modem_load_config(root.path());
    change(config);
    std::string error;
    ASSERT_EQ(modem_save_config(root.path(), config, &error), 0) << error;
}

class ModemRoot {
  public:
    ModemRoot() {
        // As factorymenu does: a channel whose modem has gone fails its write, not the process.
        signal(SIGPIPE, SIG_IGN);
        modem_reset();  // no channel of an earlier case's modem stays open
        std::string error;
        server_ = sim_serve_start(root.path(), &error);
        EXPECT_NE(server_, nullptr) << error;
    }
    ~ModemRoot() {
        if (server_) sim_serve_stop(server_);
    }
    ModemRoot(const ModemRoot &) = delete;
    ModemRoot &operator=(const ModemRoot &) = delete;

    // configure_modem on this root.
    template <typename Change>
    void configure(Change change) {
        configure_modem(root, change);
    }
    // The modem answers `command` with exactly these bytes ("" is no answer at all).
    void answer(const std::string &command, const std::string &bytes) {
        configure([&](nlohmann::json &c) { c["answers"][command] = bytes; });
    }
    std::vector<std::string> received() const { return modem_received(root); }

    TempRoot root;

  private:
    SimServer *server_ = nullptr;
};
