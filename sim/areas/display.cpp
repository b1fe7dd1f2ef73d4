// The display: the framebuffer "/dev/graphics/fb0" as a regular file of two frames (the
// programs mmap it and pan between the halves), its screen information as sidecar files, and
// the console "/dev/tty0" whose mode the programs switch to graphics.
//
// Scenario section "display": xres, yres, bits_per_pixel (32: bytes red, green, blue, alpha;
// 16: RGB 5-6-5), present (false: no framebuffer at all), fail_pan and fail_kdsetmode (a driver
// that refuses the request), and driver: how the framebuffer driver takes a new y offset, the
// same values as `handset-sim set ROOT display`:
//   ok        both the pan and a new screen information show it (the default);
//   pan-only  as a DRM-backed fbdev: a new screen information is accepted but the display
//             keeps its half, only the pan shows the other;
//   put-only  as an old driver without a pan operation: the pan is refused.
// A program reads it when it opens the framebuffer, so a change meets factorymenu's next start.
#include <string>
#include <unistd.h>

#include "sim/core/sim_files.h"
#include "sim/sim_area.h"

namespace {

const char kDriverFile[] = "/sim/dev/graphics/fb0/display";

bool known_driver(const std::string &driver) {
    return driver == "ok" || driver == "pan-only" || driver == "put-only";
}

int display_build(const SimContext &ctx, std::string *error) {
    const nlohmann::json &s = sim_section(ctx, "display");
    if (!sim_json_bool(s, "present", true)) return 0;
    long xres = sim_json_int(s, "xres", 480);
    long yres = sim_json_int(s, "yres", 854);
    long bpp = sim_json_int(s, "bits_per_pixel", 32);
    if (xres <= 0 || yres <= 0 || xres > 4096 || yres > 4096)
        return sim_fail(error, "xres and yres must be between 1 and 4096");
    if (bpp != 16 && bpp != 32) return sim_fail(error, "bits_per_pixel must be 16 or 32");
    long line_length = xres * bpp / 8;
    long smem_len = line_length * yres * 2;

    // Black and opaque, as a panel shows before anything is drawn.
    std::string frames((size_t)smem_len, '\0');
    if (bpp == 32)
        for (size_t i = 3; i < frames.size(); i += 4) frames[i] = '\xff';
    if (sim_write_file(ctx.host("/dev/graphics/fb0"), frames, error) != 0) return -1;

    const std::string side = ctx.host("/sim/dev/graphics/fb0/");
    const struct {
        const char *name;
        long value;
    } values[] = {
        {"xres", xres},
        {"yres", yres},
        {"bits_per_pixel", bpp},
        {"yoffset", 0},
        {"line_length", line_length},
        {"smem_len", smem_len},
    };
    for (const auto &v : values)
        if (sim_write_file(side + v.name, std::to_string(v.value) + "\n", error) != 0) return -1;
    if (sim_json_bool(s, "fail_pan", false) && sim_write_file(side + "fail_put", "1\n", error) != 0)
        return -1;
    std::string driver = sim_json_string(s, "driver", "ok");
    if (!known_driver(driver))
        return sim_fail(error, "display.driver: want ok, pan-only or put-only");
    if (sim_write_file(ctx.host(kDriverFile), driver + "\n", error) != 0) return -1;

    if (sim_write_file(ctx.host("/dev/tty0"), "", error) != 0 ||
        sim_write_file(ctx.host("/sim/dev/tty0/kd_mode"), "text\n", error) != 0)
        return -1;
    if (sim_json_bool(s, "fail_kdsetmode", false) &&
        sim_write_file(ctx.host("/sim/dev/tty0/fail_kdsetmode"), "1\n", error) != 0)
        return -1;
    return 0;
}

int set_display(const SimContext &ctx, const std::string &value, std::string *error) {
    if (!known_driver(value)) return sim_fail(error, "want ok, pan-only or put-only");
    if (access(ctx.host("/dev/graphics/fb0").c_str(), F_OK) != 0)
        return sim_fail(error, "this handset has no framebuffer");
    return sim_write_file(ctx.host(kDriverFile), value + "\n", error);
}

const SimSetting kDisplaySettings[] = {
    {"display",
     "ok|pan-only|put-only: the framebuffer driver shows a new half on a pan and on a new "
     "screen information, on a pan only (as a DRM-backed one), or refuses the pan; met at "
     "factorymenu's next start",
     set_display},
    {nullptr, nullptr, nullptr},
};

const SimArea kDisplayArea = {"display", display_build, nullptr, nullptr, kDisplaySettings};

}  // namespace

SIM_AREA(kDisplayArea);
