// Emulated framebuffer and console requests for a root's "/dev/graphics/fb*" and "/dev/tty*".
//
// The frame memory is the node itself (a regular file of two frames); the screen information
// comes from the sidecar files xres, yres, bits_per_pixel, yoffset, line_length and smem_len.
// Panning writes yoffset back, which is how the simulator knows which half is on the display.
//
// The sidecar "display" names how the driver takes a new offset, as real ones differ:
//   (missing) or "ok"  both FBIOPAN_DISPLAY and FBIOPUT_VSCREENINFO show the new half;
//   "pan-only"         a DRM-backed fbdev: FBIOPUT_VSCREENINFO returns 0 with a new offset but
//                      the display keeps the half it shows; only the pan shows another;
//   "put-only"         an old driver without a pan operation: FBIOPAN_DISPLAY is refused;
// and "fail_put" refuses both. Like the register, they are read once per open, at its first
// pan.
//
// A pan ends every flip, so it must cost what a register write costs: each open maps the
// sidecar "yoffset" at its first pan and later pans store into the mapping, without a system
// call. The file then holds the offset right-aligned in seven columns and a newline, eight
// bytes whatever the value.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/kd.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/emulation/device_emulation.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace {

constexpr size_t kPanTextSize = 8;  // "%7u\n"

// The display's pan register as one open of the framebuffer sees it.
struct PanRegister : DevOpenState {
    bool refuses = false;      // the driver refuses to pan (the sidecar "fail_put")
    bool put_shows = true;     // FBIOPUT_VSCREENINFO moves the display ("pan-only": no)
    bool pan_refused = false;  // FBIOPAN_DISPLAY is not implemented ("put-only")
    long yres_virtual = 0;
    char *text = nullptr;  // the mapped "yoffset" file

    ~PanRegister() override {
        if (text) munmap(text, kPanTextSize);
    }
    void store(unsigned yoffset) {
        char buf[kPanTextSize + 1];
        snprintf(buf, sizeof buf, "%7u\n", yoffset % 10000000u);
        memcpy(text, buf, kPanTextSize);
    }
};

// Maps "yoffset", first rewriting it in the fixed form (keeping its value) unless it has that
// size already: another open may have mapped it, and a rewrite would leave that one storing
// into a file nobody reads.
char *map_yoffset(const DevNode &node) {
    std::string host = handset_path((node.sidecar + "/yoffset").c_str());
    UniqueFd fd(open(host.c_str(), O_RDWR | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || st.st_size != (off_t)kPanTextSize) {
        fd.reset();
        char buf[kPanTextSize + 1];
        snprintf(buf, sizeof buf, "%7ld", node.read_long("yoffset", 0) % 10000000);
        if (!node.write_text("yoffset", buf)) return nullptr;
        fd.reset(open(host.c_str(), O_RDWR | O_CLOEXEC));
        if (!fd.valid()) return nullptr;
    }
    void *map = mmap(nullptr, kPanTextSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    return map == MAP_FAILED ? nullptr : static_cast<char *>(map);
}

// This open's register, made at its first pan; null with errno set when it cannot be.
std::shared_ptr<DevOpenState> pan_register(const DevNode &node) {
    if (node.state) return node.state;
    auto reg = std::make_unique<PanRegister>();
    reg->refuses = node.exists("fail_put");
    std::string mode;
    if (node.read_text("display", mode)) {
        reg->put_shows = mode != "pan-only";
        reg->pan_refused = mode == "put-only";
    }
    reg->yres_virtual = node.read_long("yres_virtual", 2 * node.read_long("yres", 0));
    if (!reg->refuses && !(reg->text = map_yoffset(node))) return nullptr;
    std::shared_ptr<DevOpenState> kept = node.keep_state(std::move(reg));
    if (!kept) errno = EBADF;  // closed meanwhile
    return kept;
}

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

int move_display(const DevNode &node, unsigned long request, void *arg) {
    std::shared_ptr<DevOpenState> kept = pan_register(node);
    if (!kept) return -1;
    auto *reg = dynamic_cast<PanRegister *>(kept.get());
    const fb_var_screeninfo *v = static_cast<const fb_var_screeninfo *>(arg);
    const bool pan = request == FBIOPAN_DISPLAY;
    if (!reg || reg->refuses || (pan && reg->pan_refused) ||
        (long)(v->yoffset + v->yres) > reg->yres_virtual) {
        errno = EINVAL;
        return -1;
    }
    if (pan || reg->put_shows) reg->store(v->yoffset);
    return 0;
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
    f.smem_len =
        (unsigned)node.read_long("smem_len", f.line_length * 2 * node.read_long("yres", 0));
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
    {FBIOPUT_VSCREENINFO, ~0UL, "/dev/graphics/", move_display},
    {FBIOPAN_DISPLAY, ~0UL, "/dev/graphics/", move_display},
    {FBIOGET_FSCREENINFO, ~0UL, "/dev/graphics/", get_fscreeninfo},
    {KDSETMODE, ~0UL, "/dev/tty", kd_setmode},
};

}  // namespace

DEV_IOCTL_EMULATIONS(kFbEmulations);
