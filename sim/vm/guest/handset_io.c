/*
 * handset-io: the simulated handset's keys, touch panel and screen inside its virtual machine.
 *
 *   handset-io devices DIR FIFO   make the handset's input devices through /dev/uinput, as
 *                                 DIR describes them, then inject what FIFO asks for, until
 *                                 the FIFO's writers are gone for good (never, normally)
 *   handset-io key CODE           press and release a key (through FIFO of a running
 *   handset-io touch X,Y [X,Y..]  `devices`); a touch goes down at the first point, moves
 *                                 through the others and lifts; points are screen pixels
 *   handset-io raw eventN HEX     replay input records into the device made from DIR's
 *                                 eventN: HEX is whole 16-byte records (32-bit seconds and
 *                                 microseconds, 16-bit type and code, 32-bit value, little-
 *                                 endian), as a handset root's event FIFO holds them
 *   handset-io grab FILE.ppm      write the framebuffer half that the display shows
 *   handset-io watch FILE.ppm MS  write it again whenever it changes, looking every MS
 *                                 milliseconds, until killed (its pid in WATCH_PID)
 *
 * DIR holds one folder per device, named eventN and made in N's order, in the handset root's
 * sidecar form: "name", "keys" (the key codes, blank-separated) and, for a touch panel,
 * "abs_N" ("value min max fuzz flat resolution") for its multi-touch axes. So the devices
 * carry the handset's own names and capabilities, and factorymenu finds them as on a handset.
 *
 * A key that only exists as a virtual key of the touch panel is a tap at the key's centre,
 * from the board's map "/sys/board_properties/virtualkeys.NAME". Events go in as the kernel's
 * own drivers report them: the key down and up each with its SYN_REPORT; a touch in the
 * multi-touch slot protocol (slot 0, a new tracking id, X and Y, BTN_TOUCH, and the tracking
 * id -1 to lift).
 *
 * Which half is shown is taken from the display controller's state (the DRM plane's source
 * position in debugfs), not from the framebuffer's y offset: a driver may accept a new offset
 * through FBIOPUT_VSCREENINFO and keep showing the old half, and the grab must show what the
 * operator sees.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <linux/fb.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#define MAX_DEVICES 16
#define MAX_KEYS 64
#define MAX_POINTS 64
#define FIFO_DEFAULT "/run/handset-io"

struct axis {
    int code;
    int min, max;
};

struct device {
    char node[256]; /* the folder it was made from: eventN */
    char name[UINPUT_MAX_NAME_SIZE];
    int keys[MAX_KEYS];
    int key_count;
    struct axis axes[ABS_CNT];
    int axis_count;
    int fd; /* the uinput descriptor that keeps the device alive */
};

static struct device devices[MAX_DEVICES];
static int device_count;
static int tracking_id;

static int fail(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fputs("handset-io: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    return 1;
}

/* The whole of a small text file, NUL-ended; -1 when it cannot be read. */
static int read_text(const char *path, char *buf, size_t size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t n = read(fd, buf, size - 1);
    close(fd);
    if (n < 0) return -1;
    buf[n] = '\0';
    return (int)n;
}

static int has_axis(const struct device *d, int code) {
    for (int i = 0; i < d->axis_count; i++)
        if (d->axes[i].code == code) return 1;
    return 0;
}

static int is_touch(const struct device *d) {
    return has_axis(d, ABS_MT_POSITION_X) && has_axis(d, ABS_MT_POSITION_Y);
}

static const struct axis *axis_of(const struct device *d, int code) {
    for (int i = 0; i < d->axis_count; i++)
        if (d->axes[i].code == code) return &d->axes[i];
    return NULL;
}

/* Reads one device's description from DIR/NAME (eventN). */
static int describe(const char *dir, const char *entry, struct device *d) {
    char path[512], text[4096];
    memset(d, 0, sizeof *d);
    d->fd = -1;
    snprintf(d->node, sizeof d->node, "%s", entry);
    snprintf(path, sizeof path, "%s/%s/name", dir, entry);
    if (read_text(path, text, sizeof text) <= 0) return fail("%s: no name", path);
    text[strcspn(text, "\n")] = '\0';
    if (strlen(text) >= sizeof d->name)
        return fail("%s: longer than an input device's name may be", path);
    memcpy(d->name, text, strlen(text) + 1);

    snprintf(path, sizeof path, "%s/%s/keys", dir, entry);
    if (read_text(path, text, sizeof text) > 0) {
        char *p = text, *end;
        for (long code; d->key_count < MAX_KEYS && (code = strtol(p, &end, 10), end != p); p = end)
            if (code > 0 && code <= KEY_MAX) d->keys[d->key_count++] = (int)code;
    }
    for (int code = 0; code < ABS_CNT; code++) {
        int value, min, max;
        snprintf(path, sizeof path, "%s/%s/abs_%d", dir, entry, code);
        if (read_text(path, text, sizeof text) <= 0) continue;
        if (sscanf(text, "%d %d %d", &value, &min, &max) != 3)
            return fail("%s: want \"value min max ...\"", path);
        d->axes[d->axis_count++] = (struct axis){code, min, max};
    }
    return 0;
}

/* Version order of the eventN folders, so event2 comes before event10. */
static int by_number(const struct dirent **a, const struct dirent **b) {
    return strverscmp((*a)->d_name, (*b)->d_name);
}

static int only_events(const struct dirent *e) {
    return strncmp(e->d_name, "event", 5) == 0;
}

static int create_device(struct device *d) {
    int fd = open("/dev/uinput", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fail("/dev/uinput: %s", strerror(errno));
    if (d->key_count) ioctl(fd, UI_SET_EVBIT, EV_KEY);
    for (int i = 0; i < d->key_count; i++) ioctl(fd, UI_SET_KEYBIT, d->keys[i]);
    if (d->axis_count) {
        ioctl(fd, UI_SET_EVBIT, EV_ABS);
        ioctl(fd, UI_SET_PROPBIT, INPUT_PROP_DIRECT); /* a touch screen, not a pad */
    }
    for (int i = 0; i < d->axis_count; i++) {
        struct uinput_abs_setup abs;
        memset(&abs, 0, sizeof abs);
        abs.code = (__u16)d->axes[i].code;
        abs.absinfo.minimum = d->axes[i].min;
        abs.absinfo.maximum = d->axes[i].max;
        ioctl(fd, UI_SET_ABSBIT, d->axes[i].code);
        if (ioctl(fd, UI_ABS_SETUP, &abs) != 0)
            return fail("%s: axis %d: %s", d->name, d->axes[i].code, strerror(errno));
    }
    struct uinput_setup setup;
    memset(&setup, 0, sizeof setup);
    setup.id.bustype = BUS_HOST;
    snprintf(setup.name, sizeof setup.name, "%s", d->name);
    if (ioctl(fd, UI_DEV_SETUP, &setup) != 0 || ioctl(fd, UI_DEV_CREATE) != 0)
        return fail("%s: cannot create: %s", d->name, strerror(errno));
    d->fd = fd;
    return 0;
}

static void emit(int fd, int type, int code, int value) {
    struct input_event e;
    memset(&e, 0, sizeof e);
    e.type = (__u16)type;
    e.code = (__u16)code;
    e.value = value;
    if (write(fd, &e, sizeof e) != (ssize_t)sizeof e) fail("write event: %s", strerror(errno));
}

static struct device *device_with_key(int code) {
    for (int i = 0; i < device_count; i++)
        for (int k = 0; k < devices[i].key_count; k++)
            if (devices[i].keys[k] == code) return &devices[i];
    return NULL;
}

static struct device *touch_panel(void) {
    for (int i = 0; i < device_count; i++)
        if (is_touch(&devices[i])) return &devices[i];
    return NULL;
}

/* The screen's size, for turning pixels into panel units. */
static int screen_size(int *w, int *h) {
    struct fb_var_screeninfo v;
    int fd = open("/dev/fb0", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = ioctl(fd, FBIOGET_VSCREENINFO, &v);
    close(fd);
    if (rc != 0) return -1;
    *w = (int)v.xres;
    *h = (int)v.yres;
    return 0;
}

/* Screen pixels to panel units: factorymenu scales a position by screen size / axis span, so
 * this is the smallest value that scales back to `px`. */
static int to_units(int px, int screen, int span) {
    long v = (long)px * span;
    return screen <= 0 ? 0 : (int)(v >= 0 ? (v + screen - 1) / screen : v / screen);
}

static int touch(const int *xy, int points) {
    struct device *d = touch_panel();
    int w, h;
    if (!d) return fail("no touch panel");
    if (screen_size(&w, &h) != 0) return fail("no screen size from /dev/fb0");
    const struct axis *ax = axis_of(d, ABS_MT_POSITION_X), *ay = axis_of(d, ABS_MT_POSITION_Y);
    for (int i = 0; i < points; i++) {
        if (i == 0) {
            emit(d->fd, EV_ABS, ABS_MT_SLOT, 0);
            tracking_id = (tracking_id + 1) % 65535;
            emit(d->fd, EV_ABS, ABS_MT_TRACKING_ID, tracking_id);
        }
        emit(d->fd, EV_ABS, ABS_MT_POSITION_X, to_units(xy[2 * i], w, ax->max - ax->min));
        emit(d->fd, EV_ABS, ABS_MT_POSITION_Y, to_units(xy[2 * i + 1], h, ay->max - ay->min));
        if (i == 0) emit(d->fd, EV_KEY, BTN_TOUCH, 1);
        emit(d->fd, EV_SYN, SYN_REPORT, 0);
    }
    emit(d->fd, EV_ABS, ABS_MT_TRACKING_ID, -1);
    emit(d->fd, EV_KEY, BTN_TOUCH, 0);
    emit(d->fd, EV_SYN, SYN_REPORT, 0);
    return 0;
}

/* The centre of `code` in the board's virtual key map of the touch panel. */
static int virtual_key_centre(const struct device *d, int code, int xy[2]) {
    char path[256], text[4096];
    snprintf(path, sizeof path, "/sys/board_properties/virtualkeys.%s", d->name);
    if (read_text(path, text, sizeof text) <= 0) return -1;
    /* "0x01:CODE:X:Y:W:H" per key, all joined by ':' */
    char *save = NULL, *field[6];
    int n = 0;
    for (char *f = strtok_r(text, ":\n", &save); f; f = strtok_r(NULL, ":\n", &save)) {
        field[n++] = f;
        if (n < 6) continue;
        n = 0;
        if (strcmp(field[0], "0x01") == 0 && atoi(field[1]) == code) {
            xy[0] = atoi(field[2]);
            xy[1] = atoi(field[3]);
            return 0;
        }
    }
    return -1;
}

static int key(int code) {
    struct device *d = device_with_key(code);
    if (d) {
        emit(d->fd, EV_KEY, code, 1);
        emit(d->fd, EV_SYN, SYN_REPORT, 0);
        emit(d->fd, EV_KEY, code, 0);
        emit(d->fd, EV_SYN, SYN_REPORT, 0);
        return 0;
    }
    int xy[2];
    d = touch_panel();
    if (d && virtual_key_centre(d, code, xy) == 0) return touch(xy, 1);
    return fail("no input device has key %d", code);
}

static struct device *device_made_from(const char *node) {
    for (int i = 0; i < device_count; i++)
        if (strcmp(devices[i].node, node) == 0) return &devices[i];
    return NULL;
}

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Replays records given as hex into a device; the kernel stamps them with its own time. */
static int raw(const char *node, const char *hex) {
    struct device *d = device_made_from(node);
    size_t len = strlen(hex);
    if (!d) return fail("no input device was made from %s", node);
    if (len % 32 != 0) return fail("raw %s: not whole 16-byte records", node);
    for (size_t at = 0; at < len; at += 32) {
        unsigned char b[16];
        for (int i = 0; i < 16; i++) {
            int hi = hex_digit(hex[at + 2 * i]), lo = hex_digit(hex[at + 2 * i + 1]);
            if (hi < 0 || lo < 0) return fail("raw %s: not hex", node);
            b[i] = (unsigned char)(hi << 4 | lo);
        }
        int type = b[8] | b[9] << 8, code = b[10] | b[11] << 8;
        int value = (int)((unsigned)b[12] | (unsigned)b[13] << 8 | (unsigned)b[14] << 16 |
                          (unsigned)b[15] << 24);
        emit(d->fd, type, code, value);
    }
    return 0;
}

/* "X,Y X,Y ..." into xy; the number of points, or -1. */
static int parse_points(char **words, int count, int *xy) {
    if (count < 1 || count > MAX_POINTS) return -1;
    for (int i = 0; i < count; i++)
        if (sscanf(words[i], "%d,%d", &xy[2 * i], &xy[2 * i + 1]) != 2) return -1;
    return count;
}

/* One request line from the FIFO: "key CODE", "touch X,Y ..." or "raw eventN HEX". */
static void serve_line(char *line) {
    char *words[MAX_POINTS + 1], *save = NULL;
    int n = 0, xy[2 * MAX_POINTS];
    for (char *w = strtok_r(line, " \t\n", &save); w && n <= MAX_POINTS;
         w = strtok_r(NULL, " \t\n", &save))
        words[n++] = w;
    if (n == 2 && strcmp(words[0], "key") == 0)
        key(atoi(words[1]));
    else if (n >= 2 && strcmp(words[0], "touch") == 0 && parse_points(words + 1, n - 1, xy) > 0)
        touch(xy, n - 1);
    else if (n == 3 && strcmp(words[0], "raw") == 0)
        raw(words[1], words[2]);
    else if (n)
        fail("unknown request \"%s\"", words[0]);
}

static int devices_main(const char *dir, const char *fifo) {
    struct dirent **names;
    int n = scandir(dir, &names, only_events, by_number);
    if (n < 0) return fail("%s: %s", dir, strerror(errno));
    for (int i = 0; i < n; i++) {
        struct device *d = &devices[device_count];
        if (device_count < MAX_DEVICES && describe(dir, names[i]->d_name, d) == 0 &&
            create_device(d) == 0)
            device_count++;
        free(names[i]);
    }
    free(names);
    if (mkfifo(fifo, 0600) != 0 && errno != EEXIST) return fail("%s: %s", fifo, strerror(errno));
    /* Read-write, so the FIFO never reports end of data between two writers. */
    FILE *in = fopen(fifo, "r+");
    if (!in) return fail("%s: %s", fifo, strerror(errno));
    printf("handset-io: %d input devices\n", device_count);
    fflush(stdout);
    char line[4096];
    while (fgets(line, sizeof line, in)) serve_line(line);
    return 0;
}

/* Sends one request line to the running `devices`. */
static int request(const char *fifo, int argc, char **argv) {
    char line[4096];
    size_t len = 0;
    for (int i = 0; i < argc; i++) {
        int n = snprintf(line + len, sizeof line - len, "%s%s", i ? " " : "", argv[i]);
        if (n < 0 || (size_t)n >= sizeof line - len - 1) return fail("request too long");
        len += (size_t)n;
    }
    line[len++] = '\n';
    /* Non-blocking: with nobody serving the FIFO, say so instead of hanging. */
    int fd = open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail("%s: %s (is `handset-io devices` running?)", fifo, strerror(errno));
    ssize_t w = write(fd, line, len);
    close(fd);
    return w == (ssize_t)len ? 0 : fail("%s: short write", fifo);
}

/* The source y of the display's primary plane, from the DRM state in debugfs; -1 if unknown. */
static int shown_y(void) {
    glob_t g;
    int y = -1;
    if (glob("/sys/kernel/debug/dri/*/state", 0, NULL, &g) != 0) return -1;
    for (size_t i = 0; i < g.gl_pathc && y < 0; i++) {
        FILE *f = fopen(g.gl_pathv[i], "r");
        char line[256];
        int in_plane = 0;
        while (f && fgets(line, sizeof line, f)) {
            /* plane[31]: plane-0 ... fb=42 ... src-pos=480.000000x854.000000+0.000000+854.000000 */
            if (strncmp(line, "plane[", 6) == 0)
                in_plane = 1;
            else if (line[0] != '\t' && line[0] != ' ')
                in_plane = 0;
            unsigned w, wf, h, hf;
            int x, xf, sy, syf;
            const char *src = strstr(line, "src-pos=");
            /* the first plane that scans something out: the primary one, not the cursor */
            if (in_plane && src &&
                sscanf(src, "src-pos=%u.%ux%u.%u%d.%d%d.%d", &w, &wf, &h, &hf, &x, &xf, &sy,
                       &syf) == 8 &&
                w > 0) {
                y = sy;
                break;
            }
        }
        if (f) fclose(f);
    }
    globfree(&g);
    return y;
}

static unsigned channel(unsigned px, const struct fb_bitfield *f) {
    unsigned v = (px >> f->offset) & ((1u << f->length) - 1);
    return f->length >= 8 ? v >> (f->length - 8) : v << (8 - f->length) | v >> (2 * f->length - 8);
}

/* The framebuffer, mapped for reading. */
struct screen {
    struct fb_var_screeninfo v;
    struct fb_fix_screeninfo fix;
    const unsigned char *mem;
};

static int screen_open(struct screen *s) {
    int fd = open("/dev/fb0", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("/dev/fb0: %s", strerror(errno));
    if (ioctl(fd, FBIOGET_VSCREENINFO, &s->v) != 0 || ioctl(fd, FBIOGET_FSCREENINFO, &s->fix) != 0)
        return fail("/dev/fb0: screen information: %s", strerror(errno));
    unsigned bpp = s->v.bits_per_pixel / 8;
    if (bpp != 2 && bpp != 4) return fail("/dev/fb0: %u bits per pixel", s->v.bits_per_pixel);
    s->mem = mmap(NULL, s->fix.smem_len, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (s->mem == MAP_FAILED) return fail("/dev/fb0: mmap: %s", strerror(errno));
    return 0;
}

/* The line where the shown frame begins, checked against the mapping; -1 when the display
 * controller names none (debugfs not mounted) or one outside the framebuffer. */
static int screen_shown(const struct screen *s) {
    int y0 = shown_y();
    if (y0 < 0 || (size_t)(y0 + s->v.yres) * s->fix.line_length > s->fix.smem_len) return -1;
    return y0;
}

/* The frame from line y0 as a PPM picture, whole in memory: the file it goes to lies on a 9p
 * share, where every write is a round trip to the host. */
static unsigned char *screen_ppm(const struct screen *s, int y0, size_t *size) {
    const struct fb_var_screeninfo *v = &s->v;
    unsigned bpp = v->bits_per_pixel / 8;
    char head[32];
    int head_len = snprintf(head, sizeof head, "P6\n%u %u\n255\n", v->xres, v->yres);
    *size = (size_t)head_len + (size_t)v->xres * v->yres * 3;
    unsigned char *ppm = malloc(*size), *o = ppm + head_len;
    if (!ppm) {
        fail("no memory for a %ux%u frame", v->xres, v->yres);
        return NULL;
    }
    memcpy(ppm, head, (size_t)head_len);
    for (unsigned y = 0; y < v->yres; y++) {
        const unsigned char *line = s->mem + (size_t)(y0 + y) * s->fix.line_length;
        for (unsigned x = 0; x < v->xres; x++) {
            unsigned px = 0;
            memcpy(&px, line + x * bpp, bpp);
            *o++ = (unsigned char)channel(px, &v->red);
            *o++ = (unsigned char)channel(px, &v->green);
            *o++ = (unsigned char)channel(px, &v->blue);
        }
    }
    return ppm;
}

static int write_whole(const char *path, const unsigned char *data, size_t size) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail("%s: %s", path, strerror(errno));
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            close(fd);
            return fail("%s: %s", path, n < 0 ? strerror(errno) : "short write");
        }
        done += (size_t)n;
    }
    return close(fd) == 0 ? 0 : fail("%s: %s", path, strerror(errno));
}

static int grab(const char *out) {
    struct screen s;
    if (screen_open(&s) != 0) return 1;
    int y0 = screen_shown(&s);
    if (y0 < 0)
        return fail(
            "no frame shown: no display plane in /sys/kernel/debug/dri/*/state inside "
            "/dev/fb0 (debugfs mounted?)");
    size_t size;
    unsigned char *ppm = screen_ppm(&s, y0, &size);
    if (!ppm) return 1;
    int rc = write_whole(out, ppm, size);
    free(ppm);
    if (rc == 0)
        printf("grab: %ux%u shown from line %d (y offset %u)\n", s.v.xres, s.v.yres, y0,
               s.v.yoffset);
    return rc;
}

/* Writes the shown frame to FILE whenever it changes, looking every interval_ms, until
 * killed: what a viewer on the host follows without a request per frame. Each frame is
 * written beside FILE and renamed over it, so a reader never sees half of one. The process
 * id goes to WATCH_PID. */
#define WATCH_PID "/run/handset-io-watch.pid"
static int watch(const char *out, int interval_ms) {
    struct screen s;
    if (screen_open(&s) != 0) return 1;
    size_t frame = (size_t)s.v.yres * s.fix.line_length;
    unsigned char *last = calloc(1, frame);
    char tmp[512];
    snprintf(tmp, sizeof tmp, "%s.new", out);
    if (!last) return fail("no memory for a %ux%u frame", s.v.xres, s.v.yres);
    FILE *pid = fopen(WATCH_PID, "w");
    if (pid) {
        fprintf(pid, "%d\n", (int)getpid());
        fclose(pid);
    }
    for (int last_y = -1;; usleep((useconds_t)interval_ms * 1000)) {
        int y0 = screen_shown(&s);
        if (y0 < 0) continue;
        const unsigned char *shown = s.mem + (size_t)y0 * s.fix.line_length;
        if (y0 == last_y && memcmp(shown, last, frame) == 0) continue;
        memcpy(last, shown, frame);
        last_y = y0;
        size_t size;
        unsigned char *ppm = screen_ppm(&s, y0, &size);
        if (ppm && write_whole(tmp, ppm, size) == 0 && rename(tmp, out) != 0)
            fail("%s: %s", out, strerror(errno));
        free(ppm);
    }
}

static int usage(void) {
    fputs(
        "usage: handset-io devices DIR [FIFO] | key CODE | touch X,Y [X,Y ...] | "
        "raw eventN HEX | grab FILE.ppm | watch FILE.ppm MS\n(FIFO: $HANDSET_IO_FIFO, "
        "default " FIFO_DEFAULT ")\n",
        stderr);
    return 2;
}

int main(int argc, char **argv) {
    const char *fifo = getenv("HANDSET_IO_FIFO");
    if (!fifo || !*fifo) fifo = FIFO_DEFAULT;
    if (argc < 2) return usage();
    if (strcmp(argv[1], "devices") == 0 && (argc == 3 || argc == 4))
        return devices_main(argv[2], argc == 4 ? argv[3] : fifo);
    if ((strcmp(argv[1], "key") == 0 && argc == 3) ||
        (strcmp(argv[1], "touch") == 0 && argc >= 3) || (strcmp(argv[1], "raw") == 0 && argc == 4))
        return request(fifo, argc - 1, argv + 1);
    if (strcmp(argv[1], "grab") == 0 && argc == 3) return grab(argv[2]);
    if (strcmp(argv[1], "watch") == 0 && argc == 4 && atoi(argv[3]) > 0)
        return watch(argv[2], atoi(argv[3]));
    return usage();
}
