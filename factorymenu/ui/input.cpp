// Operator input: see input.h.
//
// The input thread is the only reader of the event devices and the only user of the touch
// records and the trackball sum, so those need no lock; key codes reach other threads only
// through the key queue. Device names, axis ranges and the virtual key maps come through the
// platform layer (EVIOCGNAME, EVIOCGABS, the handset's "/sys/board_properties").
#include "factorymenu/ui/input.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "factorymenu/factory_log.h"
#include "factorymenu/ui/fb.h"
#include "factorymenu/ui/key_queue.h"
#include "platform/device.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace {

const char kVirtualKeysPrefix[] = "/sys/board_properties/virtualkeys.";
constexpr int kMapLineSize = 320;  // lines of up to 319 bytes
constexpr int kMapMaxLines = 8;
constexpr int kFieldsPerKey = 6;  // version, code, centre x, centre y, width, height

struct InputDevices {
    // The devices, and after the last of them the read end of the stop pipe (or -1, which poll
    // leaves alone).
    struct pollfd fds[INPUT_MAX_DEVICES + 1];
    int count = 0;
};

// What ends the input thread: the flag, and a pipe polled with the devices so that a thread
// blocked waiting for an event wakes. The thread says when it has ended.
struct InputThread {
    std::atomic<bool> stop{false};
    int wake[2] = {-1, -1};
    std::mutex lock;
    std::condition_variable changed;
    bool running = false;
};

void touch_free(TouchDevice &dev) {
    memset(&dev, 0, sizeof dev);
    dev.fd = -1;
    dev.last_tracking_id = -1;
}

struct TouchTable {
    TouchDevice dev[TOUCH_MAX_DEVICES];
    TouchTable() {
        for (TouchDevice &d : dev) touch_free(d);
    }
};

InputDevices s_devices;
InputThread s_thread;
TouchTable s_touch;
int s_trackball_sum = 0;

// A device that reports an error or hang-up without data would wake poll for ever: it is
// taken out of the poll set (poll skips negative descriptors).
void drop_device(int i) {
    fprintf(stderr, "input: device fd %d stopped delivering events\n", s_devices.fds[i].fd);
    s_devices.fds[i].fd = ~s_devices.fds[i].fd;
}

TouchDevice *touch_claim(int fd) {
    for (TouchDevice &d : s_touch.dev)
        if (d.fd == fd) return &d;
    for (TouchDevice &d : s_touch.dev) {
        if (d.fd != -1) continue;
        touch_free(d);
        d.fd = fd;
        struct input_absinfo info;
        if (dev_ioctl(fd, EVIOCGABS(ABS_MT_POSITION_X), &info) == 0) {
            d.x_min = info.minimum;
            d.x_max = info.maximum;
            d.x = info.value;
        }
        if (dev_ioctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &info) == 0) {
            d.y_min = info.minimum;
            d.y_max = info.maximum;
            d.y = info.value;
        }
        d.touch_capable = d.x_min != d.x_max && d.y_min != d.y_max;
        if (d.touch_capable) touch_load_virtual_keys(&d);
        return &d;
    }
    LOGE("[Touch] Maximum # of input devices reached\n\n");
    return nullptr;
}

// Panel units to screen pixels; 64-bit so that large panel values cannot overflow.
int32_t scale(int32_t value, int screen, int32_t min, int32_t max) {
    return (int32_t)((int64_t)value * screen / ((int64_t)max - min));
}

// One field of the virtual key map into its key; `field` is 1 to 5.
void set_key_field(VirtualKey &key, int field, int value) {
    int32_t *slots[] = {nullptr, &key.code, &key.center_x, &key.center_y, &key.width, &key.height};
    *slots[field] = value;
}

char *trim(char *s) {
    while (*s == ' ' || *s == '\t' || *s == '\r') s++;
    char *end = s + strlen(s);
    while (end > s && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r')) *--end = '\0';
    return s;
}

// Walks the fields of the kept lines with one running field index; returns the whole keys.
int parse_virtual_keys(char lines[][kMapLineSize], int line_count, TouchDevice *dev) {
    int j = 0;
    int discard = 0;  // fields still to drop of a record with a wrong version
    for (int l = 0; l < line_count && j < TOUCH_MAX_VIRTUAL_KEYS * kFieldsPerKey; l++) {
        char *save = nullptr;
        for (char *tok = strtok_r(lines[l], ":", &save);
             tok && j < TOUCH_MAX_VIRTUAL_KEYS * kFieldsPerKey;
             tok = strtok_r(nullptr, ":", &save)) {
            if (discard > 0) {
                discard--;
                continue;
            }
            char *field = trim(tok);
            if (j % kFieldsPerKey == 0) {
                if (strcmp(field, "0x01") != 0)
                    discard = kFieldsPerKey - 1;
                else
                    j++;
                continue;
            }
            set_key_field(dev->virtual_keys[j / kFieldsPerKey], j % kFieldsPerKey,
                          (int)strtol(field, nullptr, 10));
            j++;
        }
    }
    return j / kFieldsPerKey;
}

}  // namespace

int input_open_devices() {
    std::string dir = handset_path("/dev/input");
    struct dirent **names = nullptr;
    // Version order (event2 before event10) keeps the device order the same on every run.
    int n = scandir(dir.c_str(), &names, nullptr, versionsort);
    if (n < 0) return 0;
    for (int i = 0; i < n; i++) {
        const char *name = names[i]->d_name;
        fprintf(stderr, "input: /dev/input/%s\n", name);
        if (s_devices.count < INPUT_MAX_DEVICES && strncmp(name, "event", 5) == 0) {
            std::string path = std::string("/dev/input/") + name;
            int fd = dev_open(path.c_str(), O_RDONLY);
            if (fd >= 0) {
                s_devices.fds[s_devices.count].fd = fd;
                s_devices.fds[s_devices.count].events = POLLIN;
                s_devices.count++;
            }
        }
        free(names[i]);
    }
    free(names);
    return 0;
}

int input_get_event(InputEvent *ev, int dont_wait) {
    for (;;) {
        struct pollfd &stop = s_devices.fds[s_devices.count];
        stop = {s_thread.wake[0], POLLIN, 0};
        int ready = dev_poll(s_devices.fds, (nfds_t)s_devices.count + 1, dont_wait ? 0 : -1);
        if (stop.revents & POLLIN) return -1;
        for (int i = 0; ready > 0 && i < s_devices.count; i++) {
            short revents = s_devices.fds[i].revents;
            if (revents & POLLIN) {
                ssize_t n = input_event_read(s_devices.fds[i].fd, ev);
                if (n == (ssize_t)sizeof *ev) return s_devices.fds[i].fd;
                // End of data: the device is gone and would report readable for ever.
                if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) drop_device(i);
            } else if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
                drop_device(i);
            }
        }
        if (dont_wait) return -1;
    }
}

int key_input_step(int dont_wait) {
    InputEvent ev;
    int fd = input_get_event(&ev, dont_wait);
    if (fd < 0) return -1;
    touch_process_event(fd, &ev);

    // Trackball: vertical motion adds up into arrow-key presses.
    if (ev.type == EV_REL) {
        if (ev.code == REL_Y) {
            s_trackball_sum += ev.value;
            if (s_trackball_sum > 3 || s_trackball_sum < -3) {
                ev.code = s_trackball_sum > 3 ? KEY_TRACKBALL_DOWN : KEY_TRACKBALL_UP;
                ev.type = EV_KEY;
                ev.value = 1;
                s_trackball_sum = 0;
            }
        }
    } else if (ev.type != EV_SYN) {
        s_trackball_sum = 0;
    }

    // Presses and auto-repeats are queued; releases are not.
    if (ev.type == EV_KEY && ev.code < INPUT_KEY_CODE_LIMIT && ev.value > 0)
        key_queue_push(ev.code);
    return fd;
}

void key_input_thread() {
    while (!s_thread.stop.load()) key_input_step(0);
    std::lock_guard<std::mutex> guard(s_thread.lock);
    s_thread.running = false;
    s_thread.changed.notify_all();
}

void input_start_thread() {
    {
        std::lock_guard<std::mutex> guard(s_thread.lock);
        if (s_thread.running) return;
        // Without the pipe the thread still serves the keys; it only cannot be stopped.
        if (pipe2(s_thread.wake, O_CLOEXEC) != 0) s_thread.wake[0] = s_thread.wake[1] = -1;
        s_thread.stop = false;
        s_thread.running = true;
    }
    std::thread(key_input_thread).detach();
}

bool input_stop_thread() {
    std::unique_lock<std::mutex> guard(s_thread.lock);
    if (!s_thread.running) return true;
    if (s_thread.wake[1] < 0) return false;
    s_thread.stop = true;
    (void)!write(s_thread.wake[1], "", 1);
    s_thread.changed.wait(guard, [] { return !s_thread.running; });
    for (int &fd : s_thread.wake) {
        close(fd);
        fd = -1;
    }
    return true;
}

void touch_process_event(int fd, InputEvent *ev) {
    TouchDevice *dev = touch_claim(fd);
    if (!dev || !dev->touch_capable) return;

    if (ev->type == EV_SYN && ev->code == SYN_MT_REPORT) {
        if (!dev->pressed && dev->x_seen && dev->y_seen) dev->pressed = true;
        dev->mt_report_seen = true;
    } else if (ev->type == EV_SYN && ev->code == SYN_REPORT) {
        if (!dev->pressed && dev->tracking_id_seen) dev->pressed = true;
        bool released = dev->mt_report_seen
                            ? !dev->x_seen && !dev->y_seen
                            : dev->tracking_id_seen && dev->current_slot == dev->tracked_slot &&
                                  dev->last_tracking_id == -1;
        if (released) {
            touch_release(dev, ev);
            dev->tracked_slot = 0;
        }
        dev->x_seen = dev->y_seen = dev->mt_report_seen = dev->tracking_id_seen = false;
    } else if (ev->type == EV_ABS && ev->code == ABS_MT_SLOT) {
        dev->current_slot = ev->value;
    } else if (ev->type == EV_ABS && ev->code == ABS_MT_TRACKING_ID) {
        dev->tracking_id_seen = true;
        dev->tracked_slot = dev->current_slot = 0;
        if (ev->value != dev->last_tracking_id) {
            dev->last_tracking_id = ev->value;
            dev->active_touches += ev->value < 0 ? -1 : 1;
        }
    } else if (ev->type == EV_ABS) {
        bool tracked = dev->active_touches != 0 && dev->current_slot == dev->tracked_slot;
        bool first = dev->active_touches == 0 && !(dev->x_seen && dev->y_seen);
        if (!tracked && !first) return;
        if (ev->code == ABS_MT_POSITION_X) {
            dev->x_seen = true;
            dev->x = scale(ev->value, fb_width(), dev->x_min, dev->x_max);
        } else if (ev->code == ABS_MT_POSITION_Y) {
            dev->y_seen = true;
            dev->y = scale(ev->value, fb_height(), dev->y_min, dev->y_max);
        }
    }
}

void touch_release(TouchDevice *dev, InputEvent *ev) {
    for (int i = 0; i < dev->virtual_key_count; i++) {
        const VirtualKey &k = dev->virtual_keys[i];
        // The key map is text from the kernel: 64-bit so that no number in it can overflow.
        if (llabs((int64_t)k.center_x - dev->x) < k.width / 2 &&
            llabs((int64_t)k.center_y - dev->y) < k.height / 2) {
            ev->type = EV_KEY;
            ev->code = (uint16_t)k.code;
            ev->value = 2;
        }
    }
    dev->pressed = false;
    // The lift drops whatever the touch queued; the virtual key (if any) is queued after it.
    ui_clear_key_queue();
}

int touch_load_virtual_keys(TouchDevice *dev) {
    char name[256] = "";
    if (dev_ioctl(dev->fd, EVIOCGNAME(sizeof name), name) < 0) {
        LOGI("[Touch] Could not find virtual keys device name\n\n");
        return -1;
    }
    name[sizeof name - 1] = '\0';
    char path[4096];
    snprintf(path, sizeof path, "%s%s", kVirtualKeysPrefix, name);
    LOGI("[Touch] Loading virtual keys file: %s\n\n", path);
    // The name comes from whatever created the device; a "/" in it (never part of a sysfs
    // file name) would lead the path out of the board properties folder.
    FILE *f = strchr(name, '/') ? nullptr : handset_fopen(path, "r");
    if (!f) {
        LOGI("[Touch] Could not open virtual keys file\n\n");
        return -1;
    }
    char lines[kMapMaxLines][kMapLineSize];
    int count = 0;
    while (count < kMapMaxLines && fgets(lines[count], kMapLineSize, f)) {
        if (lines[count][0] == '#') continue;
        lines[count][strcspn(lines[count], "\n")] = '\0';
        count++;
    }
    fclose(f);
    dev->virtual_key_count = parse_virtual_keys(lines, count, dev);
    return 0;
}

int open_input_by_name(int flags, const char *name) {
    UniqueDir dir(handset_opendir("/dev/input"));
    if (!dir.valid()) return -1;
    while (struct dirent *e = readdir(dir.get())) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        std::string path = std::string("/dev/input/") + e->d_name;
        UniqueFd fd(dev_open(path.c_str(), flags));
        if (!fd.valid()) continue;
        char dev_name[128];
        memset(dev_name, 0, sizeof dev_name);
        // The last byte of the buffer always stays for the terminating zero.
        if (dev_ioctl(fd.get(), EVIOCGNAME(sizeof dev_name - 1), dev_name) < 0) continue;
        dev_name[sizeof dev_name - 1] = '\0';
        if (strcmp(dev_name, name) == 0) return fd.release();
    }
    return -1;
}

const TouchDevice *touch_device_of(int fd) {
    for (const TouchDevice &d : s_touch.dev)
        if (d.fd == fd) return &d;
    return nullptr;
}

void input_reset() {
    for (int i = 0; i < s_devices.count; i++) {
        int fd = s_devices.fds[i].fd;
        dev_close(fd < 0 ? ~fd : fd);
    }
    s_devices.count = 0;
    for (TouchDevice &d : s_touch.dev) touch_free(d);
    s_trackball_sum = 0;
}
