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

#include "factorymenu/ui/fb.h"
#include "factorymenu/ui/ui.h"
#include "sim/areas/modem_sim.h"
#include "sim/sim.h"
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

// The pixels of one text row of the back buffer, as raw bytes (empty without a framebuffer).
inline std::vector<uint8_t> row_pixels(int row) {
    std::vector<uint8_t> out;
    const DrawSurface *s = fb_back_buffer();
    if (!s) return out;
    size_t bpp = s->format == DRAW_FORMAT_RGB_565 ? 2 : 4;
    for (int y = row * UI_ROW_HEIGHT; y < (row + 1) * UI_ROW_HEIGHT && y < (int)s->height; y++) {
        const uint8_t *line = static_cast<const uint8_t *>(s->data) + (size_t)y * s->stride * bpp;
        out.insert(out.end(), line, line + s->width * bpp);
    }
    return out;
}

// Whether a text row holds a pixel of exactly this colour.
inline bool row_has_color(int row, int r, int g, int b) {
    const DrawSurface *s = fb_back_buffer();
    if (!s) return false;
    std::vector<uint8_t> px = row_pixels(row);
    if (s->format == DRAW_FORMAT_RGB_565) {
        uint16_t want = (uint16_t)(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
        for (size_t i = 0; i + 1 < px.size(); i += 2) {
            uint16_t v;
            memcpy(&v, &px[i], 2);
            if (v == want) return true;
        }
        return false;
    }
    for (size_t i = 0; i + 3 < px.size(); i += 4)
        if (px[i] == r && px[i + 1] == g && px[i + 2] == b) return true;
    return false;
}

// The rows [first, last] as a screen that shows `texts` there, in white, would have them:
// draws the reference into the back buffer (the caller saved what it wants to compare).
inline std::vector<std::vector<uint8_t>> reference_rows(
    int first, int last, const std::vector<std::pair<int, std::string>> &texts) {
    ui_clear_screen();
    ui_set_color(UI_COLOR_WHITE);
    for (const auto &t : texts) ui_print_at(t.first, 0, t.second.c_str());
    std::vector<std::vector<uint8_t>> rows;
    for (int r = first; r <= last; r++) rows.push_back(row_pixels(r));
    return rows;
}

inline std::vector<std::vector<uint8_t>> screen_rows(int first, int last) {
    std::vector<std::vector<uint8_t>> rows;
    for (int r = first; r <= last; r++) rows.push_back(row_pixels(r));
    return rows;
}
