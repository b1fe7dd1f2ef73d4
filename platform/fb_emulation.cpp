// Emulated framebuffer and console requests for a root's "/dev/graphics/fb*" and "/dev/tty*".
//
// The frame memory is the node itself (a regular file of two frames); the screen information
// comes from the sidecar files xres, yres, bits_per_pixel, yoffset, line_length and smem_len.
// Panning writes yoffset back, which is how the simulator knows which half is on the display.
#include <cerrno>
#include <cstring>
#include <linux/fb.h>
#include <linux/kd.h>

#include "platform/device.h"

namespace {

void set_bitfields(fb_var_screeninfo &v) {
    if (v.bits_per_pixel == 16) {  // RGB 5-6-5
        v.red = {11, 5, 0};
        v.green = {5, 6, 0};
        v.blue = {0, 5, 0};
        v.transp = {0, 0, 0};
    } else {  // bytes red, green, blue, alpha
        v.red = {0, 8, 0};
        v.green = {8, 8, 0};
        v.blue = {16, 8, 0};
        v.transp = {24, 8, 0};
    }
}

int get_vscreeninfo(const DevNode &node, unsigned long, void *arg) {
    if (!node.exists("xres")) {
        errno = EINVAL;
        return -1;
    }
    fb_var_screeninfo v;
    memset(&v, 0, sizeof v);
    v.xres = (unsigned)node.read_long("xres", 0);
    v.yres = (unsigned)node.read_long("yres", 0);
    v.xres_virtual = (unsigned)node.read_long("xres_virtual", v.xres);
    v.yres_virtual = (unsigned)node.read_long("yres_virtual", 2 * v.yres);
    v.yoffset = (unsigned)node.read_long("yoffset", 0);
    v.bits_per_pixel = (unsigned)node.read_long("bits_per_pixel", 32);
    v.activate = FB_ACTIVATE_NOW;
    v.height = v.width = (unsigned)-1;
    set_bitfields(v);
    memcpy(arg, &v, sizeof v);
    return 0;
}

int put_vscreeninfo(const DevNode &node, unsigned long, void *arg) {
    if (node.exists("fail_put")) {  // a driver that refuses to pan
        errno = EINVAL;
        return -1;
    }
    const fb_var_screeninfo *v = static_cast<const fb_var_screeninfo *>(arg);
    long yres_virtual = node.read_long("yres_virtual", 2 * node.read_long("yres", 0));
    if ((long)(v->yoffset + v->yres) > yres_virtual) {
        errno = EINVAL;
        return -1;
    }
    return node.write_text("yoffset", std::to_string(v->yoffset)) ? 0 : -1;
}

int get_fscreeninfo(const DevNode &node, unsigned long, void *arg) {
    if (!node.exists("xres")) {
        errno = EINVAL;
        return -1;
    }
    fb_fix_screeninfo f;
    memset(&f, 0, sizeof f);
    strncpy(f.id, "simfb", sizeof f.id - 1);
    long bpp = node.read_long("bits_per_pixel", 32);
    long xres = node.read_long("xres", 0);
    f.line_length = (unsigned)node.read_long("line_length", xres * bpp / 8);
    f.smem_len = (unsigned)node.read_long("smem_len", f.line_length * 2 * node.read_long("yres", 0));
    f.type = FB_TYPE_PACKED_PIXELS;
    f.visual = FB_VISUAL_TRUECOLOR;
    memcpy(arg, &f, sizeof f);
    return 0;
}

// The console's mode is recorded as "graphics" or "text" in the node's sidecar "kd_mode".
int kd_setmode(const DevNode &node, unsigned long, void *arg) {
    unsigned long mode = reinterpret_cast<unsigned long>(arg);
    if (node.exists("fail_kdsetmode")) {
        errno = EINVAL;
        return -1;
    }
    return node.write_text("kd_mode", mode == KD_GRAPHICS ? "graphics" : "text") ? 0 : -1;
}

const DevIoctlEmulation kFbEmulations[] = {
    {FBIOGET_VSCREENINFO, ~0UL, "/dev/graphics/", get_vscreeninfo},
    {FBIOPUT_VSCREENINFO, ~0UL, "/dev/graphics/", put_vscreeninfo},
    {FBIOPAN_DISPLAY, ~0UL, "/dev/graphics/", put_vscreeninfo},
    {FBIOGET_FSCREENINFO, ~0UL, "/dev/graphics/", get_fscreeninfo},
    {KDSETMODE, ~0UL, "/dev/tty", kd_setmode},
};

}  // namespace

DEV_IOCTL_EMULATIONS(kFbEmulations);
