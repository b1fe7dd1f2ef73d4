#!/usr/bin/env python3
"""Builds the simulated handset's virtual machine image: an initramfs for Debian's armhf kernel.

  sim/vm/image.py --handset-build build/arm-target --root ROOT [--out DIR]

What goes in:
  - busybox (busybox-static:armhf) as the shell and the tools, and the guest init (guest/init);
  - the kernel modules the machine's devices need (virtio, 9p, evdev, uinput, the DRM driver
    and its fbdev, vfat), decompressed and without their signatures: busybox loads plain .ko
    files, and checking a signature costs about a second per module under emulation;
  - the handset build of factorymenu, testagent and station in /system/bin, and the shared
    libraries they need from Debian's armhf multiarch folders;
  - the kernel test driver (autotst/) at "/system/lib/modules/autotst.ko", built against the
    kernel's headers with the board of ROOT (its I2C registers, GPIO levels, keypad wiring);
    and the board's touch key map (board/) with the map ROOT's scenario gives;
  - the handset's layout from ROOT, the handset root `handset-sim init` made from the scenario:
    the input devices' names and capabilities (for handset-io) and the system properties.

The kernel and the other Debian packages are the ones `scripts/install-deps --arm-kernel`
unpacked into build/arm-kernel/packages. The result is DIR/initramfs.cpio (default
build/arm-kernel/image) with DIR/kernel-version beside it; sim/vm/machine.py boots it.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
KERNEL_DIR = os.path.join(TOP, "build", "arm-kernel")
CROSS = "arm-linux-gnueabihf-"
ARM_LIB_DIRS = ["/usr/lib/arm-linux-gnueabihf", "/lib/arm-linux-gnueabihf"]

# Load order matters: a module after the ones it needs, the fbdev's size before the DRM
# driver. Twice the screen's height of frame memory gives factorymenu its two halves.
MODULES = [
    ("virtio_mmio", ""), ("virtio_blk", ""), ("virtio_console", ""),
    ("9pnet_virtio", ""), ("9p", ""),
    ("evdev", ""), ("uinput", ""),
    ("drm_kms_helper", "drm_fbdev_overalloc=200"), ("virtio-gpu", ""),
    ("vfat", ""), ("nls_cp437", ""), ("nls_ascii", ""),
]
PROGRAMS = ["factorymenu/factorymenu", "testagent/testagent", "station/station"]
SIGNATURE_MAGIC = b"~Module signature appended~\n"


class ImageError(Exception):
    pass


def run(cmd, **kw):
    try:
        return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout
    except FileNotFoundError:
        raise ImageError("%s is not installed (scripts/install-deps --arm-kernel)" % cmd[0])
    except subprocess.CalledProcessError as e:
        raise ImageError("%s failed:\n%s%s" % (" ".join(cmd), e.stdout, e.stderr))


def kernel_version(packages):
    boot = os.path.join(packages, "boot")
    names = [n for n in os.listdir(boot) if n.startswith("vmlinuz-")] if os.path.isdir(boot) else []
    if len(names) != 1:
        raise ImageError("no single kernel in %s: run scripts/install-deps --arm-kernel" % boot)
    return names[0][len("vmlinuz-"):]


def strip_signature(data):
    """A module image without its appended signature (the kernel does not insist on one)."""
    if not data.endswith(SIGNATURE_MAGIC):
        return data
    # struct module_signature (12 bytes, the signature's length last, big-endian) before it
    sig_len = struct.unpack(">I", data[-len(SIGNATURE_MAGIC) - 4:-len(SIGNATURE_MAGIC)])[0]
    return data[:len(data) - len(SIGNATURE_MAGIC) - 12 - sig_len]


def read_module(path):
    if path.endswith(".xz"):
        data = run_bytes(["xz", "-dc", path])
    else:
        with open(path, "rb") as f:
            data = f.read()
    return strip_signature(data)


def run_bytes(cmd):
    try:
        return subprocess.run(cmd, check=True, capture_output=True).stdout
    except FileNotFoundError:
        raise ImageError("%s is not installed (scripts/install-deps --arm-kernel)" % cmd[0])
    except subprocess.CalledProcessError as e:
        raise ImageError("%s failed: %s" % (" ".join(cmd), e.stderr.decode(errors="replace")))


def module_files(moddir, names):
    """The module files (relative to moddir) for `names` and everything they depend on, in
    modules.dep's order; names the kernel has built in need none."""
    deps = {}
    with open(os.path.join(moddir, "modules.dep")) as f:
        for line in f:
            target, _, rest = line.partition(":")
            deps[target] = rest.split()
    with open(os.path.join(moddir, "modules.builtin")) as f:
        builtin = {os.path.basename(l.strip())[:-3] for l in f if l.strip()}

    def normal(n):
        return n.replace("-", "_")

    by_name = {normal(os.path.basename(t).split(".ko")[0]): t for t in deps}
    wanted = []
    for name in names:
        if normal(name) in {normal(b) for b in builtin}:
            continue
        target = by_name.get(normal(name))
        if not target:
            raise ImageError("the kernel has no module %s" % name)
        for f in deps[target] + [target]:
            if f not in wanted:
                wanted.append(f)
    return wanted


def install_modules(stage, packages, kver):
    moddir = os.path.join(packages, "lib", "modules", kver)
    if not os.path.exists(os.path.join(moddir, "modules.dep")):
        run(["depmod", "-b", packages, kver])
    out = os.path.join(stage, "lib", "modules", kver)
    for rel in module_files(moddir, [m for m, _ in MODULES]):
        target = os.path.join(out, rel[:-3] if rel.endswith(".xz") else rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(read_module(os.path.join(moddir, rel)))
    for name in ("modules.builtin", "modules.builtin.modinfo", "modules.order"):
        shutil.copy(os.path.join(moddir, name), out)
    run(["depmod", "-b", stage, kver])
    with open(os.path.join(stage, "etc", "modules"), "w") as f:
        for name, options in MODULES:
            f.write(("%s %s" % (name, options)).strip() + "\n")


def board_header(sidecars):
    """C tables of the test driver's board from the root's sidecar files of /dev/autotst:
    i2c-BB-AA-RR (one or two byte values), gpio-N (a level), kpd-K (a GPIO), fail-OP."""
    regs, pins, keys, failing = [], [], [], []
    for name in sorted(os.listdir(sidecars)):
        path = os.path.join(sidecars, name)
        if not os.path.isfile(path):
            continue
        with open(path) as f:
            words = f.read().split()
        parts = name.split("-")
        if name.startswith("fail-"):
            failing.append(name[len("fail-"):])
        elif parts[0] == "i2c" and len(parts) == 4 and words:
            bus, addr, reg = (int(p, 16) for p in parts[1:])
            data = [int(w, 0) & 0xff for w in words[:2]] + [0]
            regs.append("{true, 0x%02x, 0x%04x, 0x%04x, {0x%02x, 0x%02x}}" % (bus, addr, reg, data[0], data[1]))
        elif parts[0] == "gpio" and len(parts) == 2 and parts[1].isdigit() and words:
            pins.append("{true, %d, %d}" % (int(parts[1]), int(words[0], 0)))
        elif parts[0] == "kpd" and len(parts) == 2 and parts[1].isdigit() and words:
            keys.append("{true, %d, %d}" % (int(parts[1]), int(words[0], 0)))
    for op in failing:
        if not op.replace("_", "").isalnum():
            raise ImageError("%s: fail-%s is not a request name" % (sidecars, op))

    def table(ctype, name, rows, end):
        return "static const %s %s[] = {\n\t%s\n};\n" % (ctype, name, ",\n\t".join(rows + [end]))

    return ("/* Generated by sim/vm/image.py from %s. */\n" % sidecars +
            table("struct autotst_board_reg", "autotst_board_i2c", regs, "{false}") +
            table("struct autotst_board_pin", "autotst_board_gpio", pins, "{false}") +
            table("struct autotst_board_key", "autotst_board_keys", keys, "{false}") +
            table("char *const", "autotst_board_failing", ['"%s"' % op for op in failing], "NULL"))


def build_modules(work, packages, kver, root):
    """autotst.ko and board_properties.ko, built against the kernel's headers."""
    src = os.path.join(packages, "usr", "src")
    objtree = os.path.join(src, "linux-headers-" + kver)
    common = [os.path.join(src, d) for d in os.listdir(src) if d.endswith("-common")] if os.path.isdir(src) else []
    if not os.path.isdir(objtree) or len(common) != 1:
        raise ImageError("no kernel headers for %s in %s: run scripts/install-deps --arm-kernel"
                         % (kver, src))
    built = {}
    for name, folder in (("autotst", "autotst"), ("board_properties", "board")):
        out = os.path.join(work, folder)
        shutil.rmtree(out, ignore_errors=True)
        shutil.copytree(os.path.join(HERE, folder), out)
        if name == "autotst":
            with open(os.path.join(out, "autotst_board.h"), "w") as f:
                f.write(board_header(os.path.join(root, "sim", "dev", "autotst")))
        # The headers' Makefile includes its common part by an absolute path under /usr/src;
        # naming that part directly builds from the unpacked folder instead.
        run(["make", "-s", "-C", objtree, "-f", os.path.join(common[0], "Makefile"), "M=" + out,
             "modules"])
        built[name] = os.path.join(out, name + ".ko")
    return built


def needed_libraries(binary):
    text = run([CROSS + "readelf", "-d", binary])
    return [l.split("[", 1)[1].split("]", 1)[0] for l in text.splitlines() if "(NEEDED)" in l]


def find_library(name):
    for d in ARM_LIB_DIRS:
        path = os.path.join(d, name)
        if os.path.exists(path):
            return os.path.realpath(path)
    raise ImageError("no armhf library %s in %s (scripts/install-deps --arm)" % (name, " or ".join(ARM_LIB_DIRS)))


def install_libraries(stage, binaries):
    """Every shared library the binaries need, transitively, in /lib/arm-linux-gnueabihf."""
    libdir = os.path.join(stage, "lib", "arm-linux-gnueabihf")
    os.makedirs(libdir, exist_ok=True)
    todo, done = list(binaries), set()
    while todo:
        for name in needed_libraries(todo.pop()):
            if name in done:
                continue
            done.add(name)
            path = find_library(name)
            shutil.copy(path, os.path.join(libdir, name))
            todo.append(path)
    loader = "ld-linux-armhf.so.3"
    shutil.copy(find_library(loader), os.path.join(libdir, loader))
    os.symlink("arm-linux-gnueabihf/" + loader, os.path.join(stage, "lib", loader))


def install_layout(stage, root):
    """The handset's input devices, touch key map and properties, from ROOT."""
    inputs = os.path.join(root, "sim", "dev", "input")
    for dev in sorted(os.listdir(inputs)):
        src = os.path.join(inputs, dev)
        dst = os.path.join(stage, "etc", "handset", "input", dev)
        os.makedirs(dst)
        for name in os.listdir(src):
            if name == "name" or name == "keys" or name.startswith("abs_"):
                shutil.copy(os.path.join(src, name), dst)
    board = os.path.join(root, "sys", "board_properties")
    os.makedirs(os.path.join(stage, "etc", "handset", "board"))
    for name in os.listdir(board) if os.path.isdir(board) else []:
        shutil.copy(os.path.join(board, name), os.path.join(stage, "etc", "handset", "board"))
    # The system properties; init puts them where the platform layer keeps them on a handset
    # (/data/platform), once the data share is mounted over /data.
    shutil.copy(os.path.join(root, "sim", "properties"),
                os.path.join(stage, "etc", "handset", "properties"))


def build(handset_build, root, out, packages):
    kver = kernel_version(packages)
    for p in PROGRAMS:
        if not os.access(os.path.join(handset_build, p), os.X_OK):
            raise ImageError("%s has no %s: build the handset build first" % (handset_build, p))
    stage = os.path.join(out, "initramfs")
    work = os.path.join(out, "work")
    shutil.rmtree(stage, ignore_errors=True)
    os.makedirs(work, exist_ok=True)
    for d in ("bin", "etc", "dev", "proc", "sys", "run", "tmp", "sdcard", "system/bin",
              "system/lib/modules", "productinfo", "data", "control"):
        os.makedirs(os.path.join(stage, d))

    busybox = os.path.join(packages, "bin", "busybox")
    if not os.path.exists(busybox):
        raise ImageError("no busybox in %s: run scripts/install-deps --arm-kernel" % packages)
    shutil.copy(busybox, os.path.join(stage, "bin", "busybox"))
    os.symlink("busybox", os.path.join(stage, "bin", "sh"))
    shutil.copy(os.path.join(HERE, "guest", "init"), os.path.join(stage, "init"))
    os.chmod(os.path.join(stage, "init"), 0o755)
    run([CROSS + "gcc", "-static", "-O2", "-std=gnu11", "-Wall", "-Wextra", "-Werror", "-o",
         os.path.join(stage, "bin", "handset-io"), os.path.join(HERE, "guest", "handset_io.c")])
    with open(os.path.join(stage, "etc", "passwd"), "w") as f:
        f.write("root:x:0:0:root:/:/bin/sh\n")

    install_modules(stage, packages, kver)
    modules = build_modules(work, packages, kver, root)
    shutil.copy(modules["autotst"], os.path.join(stage, "system", "lib", "modules", "autotst.ko"))
    shutil.copy(modules["board_properties"], os.path.join(stage, "lib", "modules"))

    programs = []
    for p in PROGRAMS:
        target = os.path.join(stage, "system", "bin", os.path.basename(p))
        shutil.copy(os.path.join(handset_build, p), target)
        programs.append(target)
    install_libraries(stage, programs)
    install_layout(stage, root)

    # Uncompressed: the emulated processor would spend longer unpacking than the host reading.
    image = os.path.join(out, "initramfs.cpio")
    files = run(["find", "."], cwd=stage)
    with open(image + ".tmp", "wb") as f:
        subprocess.run(["cpio", "--quiet", "-o", "-H", "newc", "--owner", "0:0"], cwd=stage,
                       input=files.encode(), stdout=f, check=True)
    os.replace(image + ".tmp", image)
    with open(os.path.join(out, "kernel-version"), "w") as f:
        f.write(kver + "\n")
    return image


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--handset-build", required=True, help="the handset build (HANDSET_TARGET=ON, ARM)")
    ap.add_argument("--root", required=True, help="a handset root made by `handset-sim init`")
    ap.add_argument("--out", default=os.path.join(KERNEL_DIR, "image"))
    ap.add_argument("--packages", default=os.path.join(KERNEL_DIR, "packages"),
                    help="the unpacked kernel and busybox packages")
    a = ap.parse_args()
    try:
        print(build(a.handset_build, a.root, a.out, a.packages))
    except ImageError as e:
        print("image: %s" % e, file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
