// SPDX-License-Identifier: GPL-2.0
/*
 * The kernel test driver of the simulated handset's virtual machine: a misc device
 * "/dev/autotst" that answers the agent's requests (I2C register reads, GPIO direction, level
 * and release, LCD controller words, MIPI on/off, the keypad's GPIO numbers) from the board
 * this module was built for, the same way the host emulation answers from its sidecar files:
 *
 *   - an I2C register the board lists answers its one or two bytes; any other does not
 *     acknowledge (EIO);
 *   - a GPIO reads the level last driven, else the board's input level, else 0; direction and
 *     release requests are remembered;
 *   - a key code the board wires answers its GPIO number; any other is EINVAL;
 *   - a request the board marks as failing answers EIO.
 *
 * The board (autotst_board.h) is generated from the handset root's sidecar files when the
 * image is built, because the agent inserts the module itself, without parameters.
 *
 * Every request is logged as "autotst: OP REQUEST ARG" (ARG the argument's bytes in hex, or
 * "=0x..." for requests that pass a value), and what the requests changed can be read back
 * under /sys/class/misc/autotst/: "gpio" (one "PIN LEVEL DIRECTION" line per pin touched),
 * "lcd_words" (the words received, one per line) and "mipi" ("on" or "off").
 */
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/uaccess.h>

/* The board's tables, each ended by an entry whose `valid` is 0. */
struct autotst_board_reg {
    bool valid;
    u8 bus;
    u16 addr;
    u16 reg;
    u8 data[2];
};
struct autotst_board_pin {
    bool valid;
    u16 pin;
    u8 level;
};
struct autotst_board_key {
    bool valid;
    u16 key;
    u16 gpio;
};
#include "autotst_board.h" /* autotst_board_i2c, _gpio, _keys and _failing (NULL-ended) */

/* Requests: _IOC(dir, 'A', nr, size). The LCD and MIPI ones pass their value itself. */
#define AUTOTST_I2C_READ 0xC01A4100u
#define AUTOTST_GPIO_DIR 0xC0084110u
#define AUTOTST_GPIO_GET 0xC0084111u
#define AUTOTST_GPIO_SET 0x40084112u
#define AUTOTST_GPIO_CLOSE 0x40084113u
#define AUTOTST_LCD_DATA 0x40044130u
#define AUTOTST_MIPI_ON 0x40044131u
#define AUTOTST_MIPI_OFF 0x40044132u
#define AUTOTST_KPD_INFO 0xC0084140u

/* The argument layouts (little-endian, packed), by byte offset. */
#define I2C_SIZE 26 /* 0 bus, 2 u16 address, 4 u16 register, 10 and 11 the data read */
#define GPIO_SIZE 8 /* 0 u16 pin, 3 level, 4 1 = output, 6 1 = input */
#define KPD_SIZE 8  /* 0 u16 key code, 6 u16 out: its GPIO */

#define MAX_PINS 64  /* pins a run touches; the agent drives a handful */
#define MAX_WORDS 64 /* LCD words kept for reading back; older ones are dropped */

struct autotst_op {
    unsigned int request;
    const char *name;
    unsigned int size; /* 0: the argument is a value */
};

static const struct autotst_op autotst_ops[] = {
    {AUTOTST_I2C_READ, "i2c_read", I2C_SIZE},
    {AUTOTST_GPIO_DIR, "gpio_dir", GPIO_SIZE},
    {AUTOTST_GPIO_GET, "gpio_get", GPIO_SIZE},
    {AUTOTST_GPIO_SET, "gpio_set", GPIO_SIZE},
    {AUTOTST_GPIO_CLOSE, "gpio_close", GPIO_SIZE},
    {AUTOTST_LCD_DATA, "lcd_data", 0},
    {AUTOTST_MIPI_ON, "mipi_on", 0},
    {AUTOTST_MIPI_OFF, "mipi_off", 0},
    {AUTOTST_KPD_INFO, "kpd_info", KPD_SIZE},
};

enum pin_dir { DIR_UNSET, DIR_IN, DIR_OUT, DIR_RELEASED };
static const char *const dir_names[] = {"-", "in", "out", "released"};

struct pin_state {
    u16 pin;
    u8 level;
    u8 dir;
};

/* What the requests changed. The agent's keypad thread asks concurrently with its main one. */
static struct {
    struct mutex lock;
    struct pin_state pins[MAX_PINS];
    unsigned int pin_count;
    u32 words[MAX_WORDS];
    unsigned int word_count; /* all received; the last MAX_WORDS are kept */
    bool mipi_on;
} state;

static u16 u16_at(const u8 *b, unsigned int off) {
    return b[off] | b[off + 1] << 8;
}

static const struct autotst_op *find_op(unsigned int request) {
    unsigned int i;

    for (i = 0; i < ARRAY_SIZE(autotst_ops); i++)
        if (autotst_ops[i].request == request) return &autotst_ops[i];
    return NULL;
}

static bool board_fails(const struct autotst_op *op) {
    unsigned int i;

    for (i = 0; i < ARRAY_SIZE(autotst_board_failing); i++)
        if (autotst_board_failing[i] && !strcmp(autotst_board_failing[i], op->name)) return true;
    return false;
}

/* The pin's entry, made on first use with the board's input level. Called with the lock held. */
static struct pin_state *pin_entry(u16 pin) {
    struct pin_state *p;
    unsigned int i;

    for (i = 0; i < state.pin_count; i++)
        if (state.pins[i].pin == pin) return &state.pins[i];
    if (state.pin_count == MAX_PINS) return NULL;
    p = &state.pins[state.pin_count++];
    p->pin = pin;
    p->level = 0;
    p->dir = DIR_UNSET;
    for (i = 0; i < ARRAY_SIZE(autotst_board_gpio); i++)
        if (autotst_board_gpio[i].valid && autotst_board_gpio[i].pin == pin)
            p->level = autotst_board_gpio[i].level;
    return p;
}

static int i2c_read(u8 *b) {
    u16 addr = u16_at(b, 2), reg = u16_at(b, 4);
    unsigned int i;

    for (i = 0; i < ARRAY_SIZE(autotst_board_i2c); i++) {
        const struct autotst_board_reg *r = &autotst_board_i2c[i];

        if (r->valid && r->bus == b[0] && r->addr == addr && r->reg == reg) {
            b[10] = r->data[0];
            b[11] = r->data[1];
            return 0;
        }
    }
    return -EIO; /* no device acknowledges there */
}

static int kpd_info(u8 *b) {
    u16 key = u16_at(b, 0);
    unsigned int i;

    for (i = 0; i < ARRAY_SIZE(autotst_board_keys); i++) {
        const struct autotst_board_key *k = &autotst_board_keys[i];

        if (k->valid && k->key == key) {
            b[6] = k->gpio & 0xff;
            b[7] = k->gpio >> 8;
            return 0;
        }
    }
    return -EINVAL;
}

static int gpio_request(unsigned int request, u8 *b) {
    struct pin_state *p = pin_entry(u16_at(b, 0));

    if (!p) return -ENOSPC;
    switch (request) {
        case AUTOTST_GPIO_DIR:
            p->dir = b[4] ? DIR_OUT : DIR_IN;
            return 0;
        case AUTOTST_GPIO_GET:
            b[3] = p->level;
            return 0;
        case AUTOTST_GPIO_SET:
            p->level = b[3];
            return 0;
        default: /* AUTOTST_GPIO_CLOSE */
            p->dir = DIR_RELEASED;
            return 0;
    }
}

/* Answers one request on `b` (the argument's bytes) or the value `arg`. Lock held. */
static int answer(const struct autotst_op *op, u8 *b, unsigned long arg) {
    switch (op->request) {
        case AUTOTST_I2C_READ:
            return i2c_read(b);
        case AUTOTST_KPD_INFO:
            return kpd_info(b);
        case AUTOTST_LCD_DATA:
            state.words[state.word_count++ % MAX_WORDS] = (u32)arg;
            return 0;
        case AUTOTST_MIPI_ON:
        case AUTOTST_MIPI_OFF:
            state.mipi_on = op->request == AUTOTST_MIPI_ON;
            return 0;
        default:
            return gpio_request(op->request, b);
    }
}

static long autotst_ioctl(struct file *file, unsigned int request, unsigned long arg) {
    const struct autotst_op *op = find_op(request);
    void __user *user = (void __user *)arg;
    u8 b[I2C_SIZE];
    int ret;

    if (!op) return -ENOTTY;
    if (op->size && copy_from_user(b, user, op->size)) return -EFAULT;
    if (op->size)
        pr_info("autotst: %s %08x %*phN\n", op->name, request, op->size, b);
    else
        pr_info("autotst: %s %08x =0x%08lx\n", op->name, request, arg);
    if (board_fails(op)) return -EIO;

    mutex_lock(&state.lock);
    ret = answer(op, b, arg);
    mutex_unlock(&state.lock);
    if (ret == 0 && op->size && (_IOC_DIR(request) & _IOC_READ) && copy_to_user(user, b, op->size))
        return -EFAULT;
    return ret;
}

static ssize_t gpio_show(struct device *dev, struct device_attribute *attr, char *buf) {
    unsigned int i;
    int n = 0;

    mutex_lock(&state.lock);
    for (i = 0; i < state.pin_count; i++)
        n += sysfs_emit_at(buf, n, "%u %u %s\n", state.pins[i].pin, state.pins[i].level,
                           dir_names[state.pins[i].dir]);
    mutex_unlock(&state.lock);
    return n;
}
static DEVICE_ATTR_RO(gpio);

static ssize_t lcd_words_show(struct device *dev, struct device_attribute *attr, char *buf) {
    unsigned int i, first;
    int n = 0;

    mutex_lock(&state.lock);
    first = state.word_count > MAX_WORDS ? state.word_count - MAX_WORDS : 0;
    for (i = first; i < state.word_count; i++)
        n += sysfs_emit_at(buf, n, "0x%08x\n", state.words[i % MAX_WORDS]);
    mutex_unlock(&state.lock);
    return n;
}
static DEVICE_ATTR_RO(lcd_words);

static ssize_t mipi_show(struct device *dev, struct device_attribute *attr, char *buf) {
    return sysfs_emit(buf, "%s\n", state.mipi_on ? "on" : "off");
}
static DEVICE_ATTR_RO(mipi);

static struct attribute *autotst_attrs[] = {
    &dev_attr_gpio.attr,
    &dev_attr_lcd_words.attr,
    &dev_attr_mipi.attr,
    NULL,
};
ATTRIBUTE_GROUPS(autotst);

static const struct file_operations autotst_fops = {
    .owner = THIS_MODULE,
    .unlocked_ioctl = autotst_ioctl,
};

static struct miscdevice autotst_dev = {
    .minor = MISC_DYNAMIC_MINOR,
    .name = "autotst",
    .fops = &autotst_fops,
    .groups = autotst_groups,
    .mode = 0660,
};

static int __init autotst_init(void) {
    mutex_init(&state.lock);
    return misc_register(&autotst_dev);
}

static void __exit autotst_exit(void) {
    misc_deregister(&autotst_dev);
}

module_init(autotst_init);
module_exit(autotst_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Kernel test driver of the simulated handset's virtual machine");
