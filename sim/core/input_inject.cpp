// Key presses and touches injected into a root's event FIFOs, as the kernel's evdev would
// deliver them: 16-byte records (32-bit seconds and microseconds, 16-bit type and code, 32-bit
// value) in the host's byte order, whatever this machine's own struct input_event is.
//
// Each report (the records up to and including its SYN_REPORT) goes into the FIFO with one
// write of less than PIPE_BUF bytes, so no reader ever sees half a report. A touch is a
// multi-touch slot-protocol contact: tracking id, X and Y, BTN_TOUCH, then moves, then the
// tracking id -1. A key that only exists as a virtual key of a touch panel is a tap at its
// centre.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "platform/input_event.h"
#include "platform/unique_fd.h"
#include "sim/core/sim_files.h"
#include "sim/core/sim_root.h"
#include "sim/sim.h"

namespace {

// The handset's own record (platform/input_event.h), not this machine's struct input_event.
using EventRecord = InputEvent;

constexpr int kWriteTimeoutMs = 2000;

struct InputDevice {
    std::string node;  // handset path
    std::string name;
    std::vector<long> keys;
    bool touch = false;
    long x_min = 0, x_max = 0, y_min = 0, y_max = 0;
};

const struct {
    const char *name;
    int code;
} kKeyNames[] = {
    {"power", KEY_POWER},       {"volumedown", KEY_VOLUMEDOWN},
    {"volumeup", KEY_VOLUMEUP}, {"menu", KEY_MENU},
    {"back", KEY_BACK},         {"home", KEY_HOMEPAGE},
    {"homepage", KEY_HOMEPAGE}, {"media", KEY_MEDIA},
    {"headsethook", KEY_MEDIA}, {"end", KEY_END},
    {"camera", KEY_CAMERA},     {"up", KEY_UP},
    {"down", KEY_DOWN},         {"left", KEY_LEFT},
    {"right", KEY_RIGHT},       {"enter", KEY_ENTER},
};

std::vector<InputDevice> list_devices(const std::string &root) {
    std::vector<InputDevice> devices;
    for (int i = 0; i < 16; i++) {
        InputDevice d;
        d.node = "/dev/input/event" + std::string(1, (char)('0' + i));
        struct stat st;
        if (stat((root + d.node).c_str(), &st) != 0) continue;
        std::string side = root + "/sim" + d.node + "/", text;
        d.name = sim_read_value(side + "name");
        if (sim_read_file(side + "keys", &text) == 0) {
            std::istringstream in(text);
            for (long code; in >> code;) d.keys.push_back(code);
        }
        long v;
        std::string x, y;
        if (sim_read_file(side + "abs_" + std::to_string(ABS_MT_POSITION_X), &x) == 0 &&
            sim_read_file(side + "abs_" + std::to_string(ABS_MT_POSITION_Y), &y) == 0) {
            std::istringstream ix(x), iy(y);
            ix >> v >> d.x_min >> d.x_max;
            iy >> v >> d.y_min >> d.y_max;
            d.touch = d.x_min != d.x_max && d.y_min != d.y_max;
        }
        devices.push_back(d);
    }
    return devices;
}

EventRecord record(uint16_t type, uint16_t code, int32_t value) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return EventRecord{(uint32_t)tv.tv_sec, (uint32_t)tv.tv_usec, type, code, value};
}

// The live reader FIFOs of a fanned-out device (see platform/device.h), opened for writing.
// A reader whose lock is free belongs to a program that has gone: it is removed.
std::vector<UniqueFd> open_readers(const std::string &root, const std::string &node) {
    std::vector<UniqueFd> fds;
    std::string dir = root + "/sim" + node + "/readers";
    UniqueDir d(opendir(dir.c_str()));
    if (!d.valid()) return fds;
    while (struct dirent *e = readdir(d.get())) {
        if (strncmp(e->d_name, "r-", 2) != 0) continue;
        std::string path = dir + "/" + e->d_name;
        UniqueFd fd(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid()) continue;
        if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            unlink(path.c_str());
            continue;
        }
        fds.push_back(std::move(fd));
    }
    return fds;
}

int write_to(int fd, const std::string &node, const std::vector<EventRecord> &records,
             std::string *error);

// Writes whole reports; `reports` holds the records, each report ended by a SYN_REPORT. Every
// live reader of the device gets them; with none, they wait in the device node itself.
int write_reports(const std::string &root, const std::string &node,
                  const std::vector<EventRecord> &records, std::string *error) {
    std::vector<UniqueFd> readers = open_readers(root, node);
    if (!readers.empty()) {
        int rc = 0;
        for (const UniqueFd &fd : readers)
            if (write_to(fd.get(), node, records, error) != 0) rc = -1;
        return rc;
    }
    std::string host = root + node;
    UniqueFd fd(open(host.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() && errno == ENXIO)
        return sim_fail(error,
                        "nothing holds %s open: start `handset-sim serve %s` (or a program "
                        "that reads it) first",
                        node.c_str(), root.c_str());
    if (!fd.valid()) return sim_fail(error, "cannot open %s: %s", host.c_str(), strerror(errno));
    return write_to(fd.get(), node, records, error);
}

int write_to(int fd, const std::string &node, const std::vector<EventRecord> &records,
             std::string *error) {
    size_t start = 0;
    int rc = 0;
    while (start < records.size() && rc == 0) {
        size_t end = start;
        while (end < records.size() &&
               !(records[end].type == EV_SYN && records[end].code == SYN_REPORT))
            end++;
        if (end < records.size()) end++;  // the SYN_REPORT belongs to the report
        size_t len = (end - start) * sizeof(EventRecord);
        for (;;) {
            ssize_t n = write(fd, &records[start], len);
            if (n == (ssize_t)len) break;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                // The reader is behind; a full FIFO drains as the program reads.
                struct pollfd p = {fd, POLLOUT, 0};
                if (poll(&p, 1, kWriteTimeoutMs) > 0) continue;
                rc = sim_fail(error, "%s is full: nothing reads it", node.c_str());
            } else {
                rc = sim_fail(error, "cannot write %s: %s", node.c_str(),
                              n < 0 ? strerror(errno) : "short write");
            }
            break;
        }
        start = end;
    }
    return rc;
}

int parse_key(const std::string &key, int *code) {
    for (const auto &k : kKeyNames)
        if (key == k.name) {
            *code = k.code;
            return 0;
        }
    long v;
    if (sim_parse_long(key, &v) && v >= 0 && v <= KEY_MAX) {
        *code = (int)v;
        return 0;
    }
    return -1;
}

// A virtual key of a touch panel's map: its code and its rectangle, centre and size in screen
// pixels.
struct VirtualKey {
    long code, cx, cy, w, h;
    bool contains(long x, long y) const {
        return x >= cx - w / 2 && x < cx - w / 2 + w && y >= cy - h / 2 && y < cy - h / 2 + h;
    }
};

std::vector<VirtualKey> virtual_keys(const std::string &root, const InputDevice &d) {
    std::vector<VirtualKey> keys;
    std::string text;
    if (sim_read_file(root + "/sys/board_properties/virtualkeys." + d.name, &text) != 0)
        return keys;
    std::vector<std::string> fields;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == '#') continue;
        std::istringstream parts(line);
        for (std::string f; std::getline(parts, f, ':');) fields.push_back(sim_trimmed(f));
    }
    for (size_t i = 0; i + 6 <= fields.size(); i += 6) {
        VirtualKey k;
        if (fields[i] != "0x01" || !sim_parse_long(fields[i + 1], &k.code) ||
            !sim_parse_long(fields[i + 2], &k.cx) || !sim_parse_long(fields[i + 3], &k.cy) ||
            !sim_parse_long(fields[i + 4], &k.w) || !sim_parse_long(fields[i + 5], &k.h))
            continue;
        keys.push_back(k);
    }
    return keys;
}

// The centre of a virtual key in a touch panel's map, in screen pixels.
bool find_virtual_key(const std::string &root, const InputDevice &d, int code, int *x, int *y) {
    for (const VirtualKey &k : virtual_keys(root, d)) {
        if (k.code != code) continue;
        *x = (int)k.cx;
        *y = (int)k.cy;
        return true;
    }
    return false;
}

long read_fb_value(const std::string &root, const char *name, long fallback) {
    return sim_read_long(root + "/sim/dev/graphics/fb0/" + name, fallback);
}

// Screen pixels to panel units: the programs scale a position by screen size / axis span
// (without subtracting the minimum), so this is the smallest value that scales back to `px`.
int32_t to_units(long px, long screen, long span) {
    if (screen <= 0 || span == 0) return 0;
    long v = px * span;
    return (int32_t)(v >= 0 ? (v + screen - 1) / screen : v / screen);
}

// Touches keep the slot protocol's tracking ids distinct across the touches of a run; a live
// touch (down now, moves and lift later) keeps its id until it lifts.
std::atomic<int> s_tracking_id{(int)(getpid() % 1000) * 60};

// The panel maps its axes onto the whole display, so the display's size is the panel's.
void screen_size(const std::string &root, long *w, long *h) {
    *w = read_fb_value(root, "xres", 480);
    *h = read_fb_value(root, "yres", 854);
}

// A point the panel cannot report would reach the programs as a position no finger can give
// (and past the axis range they were told): only the display and the virtual keys of the
// panel's map, which lie beside it, can be touched.
int check_point(const std::string &root, const InputDevice &d, int x, int y, std::string *error) {
    long w, h;
    screen_size(root, &w, &h);
    if (x >= 0 && x < w && y >= 0 && y < h) return 0;
    std::vector<VirtualKey> keys = virtual_keys(root, d);
    for (const VirtualKey &k : keys)
        if (k.contains(x, y)) return 0;
    sim_fail(error, "%d,%d is outside the %ld x %ld panel (x 0..%ld, y 0..%ld)%s", x, y, w, h,
             w - 1, h - 1, keys.empty() ? "" : " and its virtual keys");
    return 1;
}

// The root's touch panel, for the operations on it: 0 with the root made absolute, or -1.
int find_panel(const std::string &root_arg, std::string *root, InputDevice *panel,
               std::string *error) {
    *root = sim_absolute_root(root_arg);
    if (sim_check_root(*root, error) != 0) return -1;
    for (const auto &d : list_devices(*root))
        if (d.touch) {
            *panel = d;
            return 0;
        }
    return sim_fail(error, "%s has no touch panel", root->c_str());
}

void add_touch_point(std::vector<EventRecord> &r, const std::string &root, const InputDevice &d,
                     int px, int py, bool down) {
    long w, h;
    screen_size(root, &w, &h);
    if (down) {
        r.push_back(record(EV_ABS, ABS_MT_SLOT, 0));
        r.push_back(record(EV_ABS, ABS_MT_TRACKING_ID, (s_tracking_id.fetch_add(1) + 1) % 65535));
    }
    r.push_back(record(EV_ABS, ABS_MT_POSITION_X, to_units(px, w, d.x_max - d.x_min)));
    r.push_back(record(EV_ABS, ABS_MT_POSITION_Y, to_units(py, h, d.y_max - d.y_min)));
    if (down) r.push_back(record(EV_KEY, BTN_TOUCH, 1));
    r.push_back(record(EV_SYN, SYN_REPORT, 0));
}

void add_touch_lift(std::vector<EventRecord> &r) {
    r.push_back(record(EV_ABS, ABS_MT_TRACKING_ID, -1));
    r.push_back(record(EV_KEY, BTN_TOUCH, 0));
    r.push_back(record(EV_SYN, SYN_REPORT, 0));
}

int touch_device(const std::string &root, const InputDevice &d,
                 const std::vector<std::pair<int, int>> &points, std::string *error) {
    std::vector<EventRecord> r;
    for (size_t i = 0; i < points.size(); i++)
        add_touch_point(r, root, d, points[i].first, points[i].second, i == 0);
    add_touch_lift(r);
    return write_reports(root, d.node, r, error);
}

}  // namespace

int sim_key(const std::string &root_arg, const std::string &key, std::string *error) {
    std::string root = sim_absolute_root(root_arg);
    if (sim_check_root(root, error) != 0) return -1;
    int code;
    if (parse_key(key, &code) != 0)
        return sim_fail(error,
                        "unknown key '%s': give a Linux key code (0-767) or one of power, "
                        "volumedown, volumeup, menu, back, home, media, end, camera, up, down, "
                        "left, right, enter",
                        key.c_str());
    std::vector<InputDevice> devices = list_devices(root);
    for (const auto &d : devices) {
        for (long k : d.keys) {
            if (k != code) continue;
            std::vector<EventRecord> r = {
                record(EV_KEY, (uint16_t)code, 1), record(EV_SYN, SYN_REPORT, 0),
                record(EV_KEY, (uint16_t)code, 0), record(EV_SYN, SYN_REPORT, 0)};
            return write_reports(root, d.node, r, error);
        }
    }
    for (const auto &d : devices) {
        int x, y;
        if (d.touch && find_virtual_key(root, d, code, &x, &y))
            return touch_device(root, d, {{x, y}}, error);
    }
    return sim_fail(error, "no input device of %s has key %d (%s)", root.c_str(), code,
                    key.c_str());
}

int sim_touch_check_point(const std::string &root_arg, int x, int y, std::string *error) {
    std::string root;
    InputDevice panel;
    if (find_panel(root_arg, &root, &panel, error) != 0) return -1;
    return check_point(root, panel, x, y, error);
}

int sim_touch(const std::string &root_arg, const std::vector<std::pair<int, int>> &points,
              std::string *error) {
    std::string root;
    InputDevice panel;
    if (find_panel(root_arg, &root, &panel, error) != 0) return -1;
    if (points.empty()) return sim_fail(error, "a touch needs at least one point");
    // Every point first: a drag cut short at a bad point would leave half a gesture behind.
    for (const auto &p : points)
        if (check_point(root, panel, p.first, p.second, error) != 0) return -1;
    return touch_device(root, panel, points, error);
}

int sim_touch_step(const std::string &root_arg, SimTouchPhase phase, int x, int y,
                   std::string *error) {
    std::string root;
    InputDevice panel;
    if (find_panel(root_arg, &root, &panel, error) != 0) return -1;
    std::vector<EventRecord> r;
    if (phase == SIM_TOUCH_UP) {
        add_touch_lift(r);
    } else {
        if (check_point(root, panel, x, y, error) != 0) return -1;
        add_touch_point(r, root, panel, x, y, phase == SIM_TOUCH_DOWN);
    }
    return write_reports(root, panel.node, r, error);
}
