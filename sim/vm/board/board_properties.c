// SPDX-License-Identifier: GPL-2.0
/*
 * The board properties of the simulated handset's virtual machine: the touch keys below the
 * display. A handset's board code publishes their map as
 * "/sys/board_properties/virtualkeys.<touch panel name>", which factorymenu reads to turn a
 * touch in a key's area into that key; this module does the same for the VM's touch panel.
 *
 *   insmod board_properties.ko touch=NAME virtualkeys=0x01:CODE:X:Y:W:H[:0x01:...]
 */
#include <linux/kobject.h>
#include <linux/module.h>
#include <linux/sysfs.h>

static char *touch = "";
module_param(touch, charp, 0444);
MODULE_PARM_DESC(touch, "the touch panel's input device name");
static char *virtualkeys = "";
module_param(virtualkeys, charp, 0444);
MODULE_PARM_DESC(virtualkeys, "the map of its virtual keys, as the board file has it");

static struct kobject *board_kobj;
static char attr_name[96]; /* sysfs keeps a pointer to the name: it must outlive the file */

static ssize_t virtualkeys_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf) {
    return sysfs_emit(buf, "%s\n", virtualkeys);
}

static struct kobj_attribute virtualkeys_attr = {
    .attr = {.name = attr_name, .mode = 0444},
    .show = virtualkeys_show,
};

static int __init board_properties_init(void) {
    int ret;

    if (!*touch || strchr(touch, '/') ||
        snprintf(attr_name, sizeof attr_name, "virtualkeys.%s", touch) >= sizeof attr_name)
        return -EINVAL;
    board_kobj = kobject_create_and_add("board_properties", NULL);
    if (!board_kobj) return -ENOMEM;
    ret = sysfs_create_file(board_kobj, &virtualkeys_attr.attr);
    if (ret) kobject_put(board_kobj);
    return ret;
}

static void __exit board_properties_exit(void) {
    sysfs_remove_file(board_kobj, &virtualkeys_attr.attr);
    kobject_put(board_kobj);
}

module_init(board_properties_init);
module_exit(board_properties_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Board properties (virtual key map) of the simulated handset's virtual machine");
