#!/usr/bin/env python3
"""The simulated handset's virtual machine: Debian's armhf kernel in qemu-system-arm with the
image of sim/vm/image.py, wired to a handset root on this machine.

  sim/vm/machine.py run [--root ROOT] [--sdcard] [--scenario NAME] [--web PORT|--no-web]
                                                                    (interactive; Ctrl-C ends)
  sim/vm/machine.py send RUN_DIR key CODE | touch X,Y... | grab FILE.ppm | shell COMMAND

The machine ("virt", one Cortex-A15, 512 MiB) has:
  - a virtio GPU of the scenario's screen size, whose fbdev has room for two frames;
  - three virtio console ports: the modem's two AT channels, whose host ends are the sockets
    `handset-sim serve ROOT` listens on at ROOT/dev/stty_w1 and ROOT/dev/stty_w4 (so that
    simulated modem, with its received.log, is the machine's modem), and the control port;
  - 9p shares of RUN_DIR/control (commands' files, screen grabs, the kernel log),
    RUN_DIR/productinfo (the verdict database; `run` shares ROOT/productinfo) and RUN_DIR/data;
  - optionally a raw SD card image on virtio-blk.
The guest init (guest/init) lays the handset's devices out and serves the control port; the
Machine class below speaks its protocol. `run` keeps a machine up with factorymenu and
testagent, shows it through ROOT (mirror.py: its screen in ROOT's framebuffer, ROOT's keys and
touches replayed into the guest, its log lines in ROOT's log, its verdicts in ROOT/productinfo),
so that ROOT's web view shows and drives the real kernel's handset; and it answers `send` on
RUN_DIR/machine.sock.
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
KERNEL_DIR = os.path.join(TOP, "build", "arm-kernel")
sys.path.insert(0, HERE)
import sdcard  # noqa: E402  (beside this file)
from mirror import Mirror  # noqa: E402

MODEM_NODES = ("/dev/stty_w1", "/dev/stty_w4")  # the first two console ports, in this order


def timeout_scale():
    try:
        return max(1.0, float(os.environ.get("TEST_TIMEOUT_SCALE", "1")))
    except ValueError:
        return 1.0


class MachineError(Exception):
    pass


class Machine:
    """One boot of the machine. Times given to its methods are scaled by TEST_TIMEOUT_SCALE."""

    def __init__(self, run_dir, root, image_dir=None, sdcard_image=None, memory_mb=512,
                 productinfo_dir=None):
        self.run_dir = os.path.abspath(run_dir)
        self.root = os.path.abspath(root)
        self.image_dir = image_dir or os.path.join(KERNEL_DIR, "image")
        self.sdcard_image = sdcard_image
        self.memory_mb = memory_mb
        self.scale = timeout_scale()
        self.control_dir = os.path.join(self.run_dir, "control")
        # The guest's /productinfo, where factorymenu keeps its verdicts.
        self.productinfo_dir = os.path.abspath(productinfo_dir or os.path.join(self.run_dir, "productinfo"))
        self.console_log = os.path.join(self.run_dir, "console.log")
        self.kernel_log = os.path.join(self.control_dir, "kernel.log")
        self.process = None
        self.started_at = None
        self.ready_after = None  # seconds from start to the control port's "ready"
        self._lines = []
        self._lines_changed = threading.Condition()
        self._control = None
        self._control_file = None
        self._reader = None
        self._console_ended = False  # qemu's output has reached its end
        self._next_id = 0
        self._control_lock = threading.Lock()

    # -- set-up ------------------------------------------------------------------------------

    def _kernel(self):
        with open(os.path.join(self.image_dir, "kernel-version")) as f:
            kver = f.read().strip()
        return os.path.join(KERNEL_DIR, "packages", "boot", "vmlinuz-" + kver)

    def _screen_size(self):
        side = os.path.join(self.root, "sim", "dev", "graphics", "fb0")
        with open(os.path.join(side, "xres")) as fx, open(os.path.join(side, "yres")) as fy:
            return int(fx.read()), int(fy.read())

    def command_line(self):
        width, height = self._screen_size()
        cmd = ["qemu-system-arm", "-M", "virt", "-cpu", "cortex-a15", "-smp", "1",
               "-m", str(self.memory_mb),
               # without it the virtio GPU and console never appear on this machine type
               "-global", "virtio-mmio.force-legacy=false",
               "-display", "none", "-nodefaults", "-no-reboot", "-serial", "stdio",
               "-kernel", self._kernel(),
               "-initrd", os.path.join(self.image_dir, "initramfs.cpio"),
               # printk.devkmsg=on: programs log to /dev/kmsg, which would otherwise drop all
               # but ten lines in five seconds of each writer
               "-append", "console=ttyAMA0 quiet printk.devkmsg=on",
               "-device", "virtio-gpu-device,xres=%d,yres=%d" % (width, height),
               "-device", "virtio-serial-device",
               "-monitor", "unix:%s,server=on,wait=off" % os.path.join(self.run_dir, "monitor.sock")]
        for i, node in enumerate(MODEM_NODES):
            cmd += ["-chardev", "socket,id=modem%d,path=%s" % (i, self.root + node),
                    "-device", "virtconsole,chardev=modem%d,name=%s" % (i, node[5:])]
        cmd += ["-chardev", "socket,id=control,path=%s,server=on,wait=off" % self._control_path(),
                "-device", "virtconsole,chardev=control,name=control"]
        for tag, path in self._shares():
            cmd += ["-fsdev", "local,id=%s,path=%s,security_model=none" % (tag, path),
                    "-device", "virtio-9p-device,fsdev=%s,mount_tag=%s" % (tag, tag)]
        if self.sdcard_image:
            cmd += ["-drive", "file=%s,if=none,format=raw,id=sdcard" % self.sdcard_image,
                    "-device", "virtio-blk-device,drive=sdcard"]
        return cmd

    def _shares(self):
        return [("control", self.control_dir), ("productinfo", self.productinfo_dir),
                ("data", os.path.join(self.run_dir, "data"))]

    def _control_path(self):
        return os.path.join(self.run_dir, "control.sock")

    def start(self, ready_timeout=60):
        """Boots and waits for the control port. Raises MachineError when it does not come."""
        for node in MODEM_NODES:
            if not os.path.exists(self.root + node):
                raise MachineError("%s%s is missing: is `handset-sim serve %s` running?"
                                   % (self.root, node, self.root))
        if not os.path.exists(os.path.join(self.image_dir, "initramfs.cpio")):
            raise MachineError("no image in %s: make one with sim/vm/image.py (the stage "
                               "scripts/test-stages/35-arm-kernel does)" % self.image_dir)
        if not shutil.which("qemu-system-arm"):
            raise MachineError("qemu-system-arm is not installed (scripts/install-deps --arm-kernel)")
        for _, path in self._shares():
            os.makedirs(path, exist_ok=True)
        # Its sockets run any command in the guest: only this user may reach them.
        os.chmod(self.run_dir, 0o700)
        for sock in (self._control_path(), os.path.join(self.run_dir, "monitor.sock")):
            if os.path.exists(sock):
                os.unlink(sock)
        cmd = self.command_line()
        with open(os.path.join(self.run_dir, "qemu-command.txt"), "w") as f:
            f.write(" ".join(cmd) + "\n")
        self.started_at = time.monotonic()
        self.process = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        self._reader = threading.Thread(target=self._read_console, daemon=True)
        self._reader.start()
        if not self.wait_console("handset-vm: ready", ready_timeout):
            self.stop()
            raise MachineError("the machine did not come up in %.0f s (see %s)"
                               % (ready_timeout * self.scale, self.console_log))
        self.ready_after = time.monotonic() - self.started_at
        self._control = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._control.connect(self._control_path())
        self._control_file = self._control.makefile("rb")

    def _read_console(self):
        with open(self.console_log, "w") as log:
            for raw in self.process.stdout:
                line = raw.decode(errors="replace").rstrip("\r\n")
                log.write("%7.2f %s\n" % (time.monotonic() - self.started_at, line))
                log.flush()
                with self._lines_changed:
                    self._lines.append(line)
                    self._lines_changed.notify_all()
        with self._lines_changed:
            self._console_ended = True
            self._lines_changed.notify_all()

    # -- waiting -------------------------------------------------------------------------------

    def wait_console(self, text, timeout):
        """True once a console line contains `text`; False after the time or when qemu ends."""
        end = time.monotonic() + timeout * self.scale
        with self._lines_changed:
            while True:
                if any(text in line for line in self._lines):
                    return True
                left = end - time.monotonic()
                if left <= 0 or self._console_ended:
                    return False
                self._lines_changed.wait(min(left, 0.5))

    def console_text(self):
        with self._lines_changed:
            return "\n".join(self._lines)

    def wait_exit(self, timeout):
        """qemu's exit status once the machine has ended, or None if it still runs."""
        try:
            return self.process.wait(timeout * self.scale)
        except subprocess.TimeoutExpired:
            return None

    def kernel_messages(self):
        """The kernel log so far, one message per entry (the text after the record header)."""
        try:
            with open(self.kernel_log, "rb") as f:
                raw = f.read().decode(errors="replace")
        except FileNotFoundError:
            return []
        # "PRIORITY,SEQUENCE,MICROSECONDS,FLAGS;TEXT", continuation lines begin with a space
        return [line.split(";", 1)[1] for line in raw.splitlines() if ";" in line]

    def wait_kernel_message(self, text, timeout, after=0):
        """The index of the first kernel message from `after` on that contains `text`, or -1."""
        end = time.monotonic() + timeout * self.scale
        while True:
            messages = self.kernel_messages()
            for i in range(after, len(messages)):
                if text in messages[i]:
                    return i
            if time.monotonic() > end or self.process.poll() is not None:
                return -1
            time.sleep(0.1)

    # -- the control port --------------------------------------------------------------------

    def command(self, cmd, timeout=30):
        """Runs a shell command line in the guest: (exit status, output and errors)."""
        if "\n" in cmd:
            raise ValueError("one line per command")
        with self._control_lock:
            self._next_id += 1
            ident = str(self._next_id)
            self._control.settimeout(timeout * self.scale)
            try:
                self._control.sendall(("%s %s\n" % (ident, cmd)).encode())
                while True:
                    head = self._control_file.readline().decode(errors="replace").split()
                    if not head:
                        raise MachineError("the control port closed during: %s" % cmd)
                    if len(head) == 4 and head[0] == "done" and head[1] == ident:
                        break
                output = self._control_file.read(int(head[3])).decode(errors="replace")
            except socket.timeout:
                raise MachineError("no answer in %.0f s to: %s" % (timeout * self.scale, cmd))
        return int(head[2]), output

    def check(self, cmd, timeout=30):
        """Like command, but a failure raises MachineError with the output."""
        rc, out = self.command(cmd, timeout)
        if rc != 0:
            raise MachineError("`%s` failed (%d):\n%s" % (cmd, rc, out))
        return out

    def start_program(self, name, command):
        """Starts a program in the guest in its own session; its output goes to control/NAME.out."""
        self.check("cd / && (setsid %s < /dev/null > /control/%s.out 2>&1 &)" % (command, name))

    def key(self, code):
        self.check("handset-io key %d" % code)

    def touch(self, points):
        self.check("handset-io touch " + " ".join("%d,%d" % p for p in points))

    def grab(self, name):
        """The frame the display shows, as a PPM file on this machine."""
        self.check("handset-io grab /control/%s.ppm" % name)
        return os.path.join(self.control_dir, name + ".ppm")

    def screendump(self, path):
        """What qemu's display shows (the monitor's screendump), as a PPM file."""
        mon = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        mon.connect(os.path.join(self.run_dir, "monitor.sock"))
        mon.settimeout(10 * self.scale)
        mon.sendall(("screendump %s\n" % path).encode())
        got = b""
        while got.count(b"(qemu)") < 2:  # the greeting's prompt, then the one after the dump
            chunk = mon.recv(4096)
            if not chunk:
                raise MachineError("the monitor closed during the screendump")
            got += chunk
        mon.close()
        return path

    def stop(self):
        if self._control:
            self._control_file.close()
            self._control.close()
            self._control = None
        if not self.process:
            return
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self._reader.join(5)  # it ends with the console's end of file
        self.process.stdout.close()


# -- the interactive machine -------------------------------------------------------------------

def serve_requests(machine, path, stop):
    """Answers `send` on a Unix socket, one request line per connection."""
    if os.path.exists(path):
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(4)
    server.settimeout(0.5)
    while not stop.is_set():
        try:
            conn, _ = server.accept()
        except socket.timeout:
            continue
        with conn:
            words = conn.makefile("r").readline().split()
            try:
                if words[:1] == ["key"] and len(words) == 2:
                    machine.key(int(words[1]))
                    reply = "ok\n"
                elif words[:1] == ["touch"] and len(words) >= 2:
                    machine.touch([tuple(int(v) for v in w.split(",")) for w in words[1:]])
                    reply = "ok\n"
                elif words[:1] == ["grab"] and len(words) == 2:
                    shutil.copy(machine.grab("screen"), words[1])
                    reply = "ok\n"
                elif words[:1] == ["shell"] and len(words) >= 2:
                    rc, out = machine.command(" ".join(words[1:]))
                    reply = "%s%d\n" % (out, rc)
                else:
                    reply = "error: key CODE | touch X,Y... | grab FILE.ppm | shell COMMAND\n"
            except (MachineError, ValueError, OSError) as e:
                reply = "error: %s\n" % e
            conn.sendall(reply.encode())
    server.close()


def run_interactive(a):
    sim = os.path.join(a.host_build, "sim", "handset-sim")
    run_dir = os.path.abspath(a.run_dir)
    root = os.path.abspath(a.root or os.path.join(run_dir, "root"))
    os.makedirs(run_dir, exist_ok=True)
    if not os.path.isdir(root):
        subprocess.run([sim, "init", root, "--scenario", a.scenario], check=True)
    # Its output is the web view's address, for the user.
    web = ["--no-web"] if a.no_web else (["--web", str(a.web)] if a.web else [])
    serve = subprocess.Popen([sim, "serve", root] + web)
    image = None
    if a.sdcard:
        image = sdcard.make(os.path.join(run_dir, "sdcard.img"))
    machine = Machine(run_dir, root, image_dir=a.image, sdcard_image=image,
                      productinfo_dir=os.path.join(root, "productinfo"))
    mirror = Mirror(machine, root)
    stop = threading.Event()
    try:
        deadline = time.monotonic() + 10 * machine.scale
        while not all(os.path.exists(root + n) for n in MODEM_NODES) and time.monotonic() < deadline:
            if serve.poll() is not None:  # it said why (a root served by another run, ...)
                raise MachineError("handset-sim serve %s ended: give another root (--root)" % root)
            time.sleep(0.1)
        print("booting the real kernel (about 10 to 30 s; console: %s)" % machine.console_log, flush=True)
        machine.start()
        machine.start_program("factorymenu", "factorymenu")
        machine.start_program("testagent", "testagent")
        mirror.start()
        sim_words = "%s key|touch|screenshot %s ..." % (sim, root)
        print("up after %.1f s. The web view above shows it; from a shell: %s\n"
              "or %s send %s key CODE|touch X,Y...|grab FILE.ppm|shell CMD\n"
              "Ctrl-C stops the machine."
              % (machine.ready_after, sim_words, os.path.abspath(sys.argv[0]), run_dir), flush=True)
        for sig in (signal.SIGINT, signal.SIGTERM):  # Ctrl-C, also where the shell ignored it
            signal.signal(sig, lambda *_: stop.set())
        server = threading.Thread(target=serve_requests,
                                  args=(machine, os.path.join(run_dir, "machine.sock"), stop))
        server.start()
        while not stop.is_set() and machine.wait_exit(0.5) is None:
            pass
        print("the machine has ended" if machine.process.poll() is not None else "stopping")
    except KeyboardInterrupt:  # during the boot
        pass
    except MachineError as e:
        print("machine: %s" % e, file=sys.stderr)
        return 1
    finally:
        stop.set()
        mirror.stop()
        machine.stop()
        serve.terminate()
        serve.wait()
    return 0


def send(a):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(os.path.join(a.run_dir, "machine.sock"))
    except OSError as e:
        print("machine: no machine runs in %s (%s)" % (a.run_dir, e), file=sys.stderr)
        return 1
    s.sendall((" ".join(a.request) + "\n").encode())
    reply = s.makefile("r").read()
    sys.stdout.write(reply)
    return 1 if reply.startswith("error") else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = ap.add_subparsers(dest="command", required=True)
    r = sub.add_parser("run", help="boot a machine with both programs and keep it up")
    r.add_argument("--run-dir", default=os.path.join(KERNEL_DIR, "interactive"))
    r.add_argument("--root", help="a handset root (default: RUN_DIR/root, made if missing)")
    r.add_argument("--scenario", default="default")
    r.add_argument("--image", default=os.path.join(KERNEL_DIR, "image"))
    r.add_argument("--sdcard", action="store_true", help="with an SD card")
    r.add_argument("--web", type=int, help="the web view's port (default: a free one)")
    r.add_argument("--no-web", action="store_true", help="no web view")
    r.add_argument("--host-build", default=os.path.join(TOP, "build", "debug"),
                   help="the host build whose handset-sim serves ROOT")
    s = sub.add_parser("send", help="a request to a running machine")
    s.add_argument("run_dir")
    s.add_argument("request", nargs="+")
    a = ap.parse_args()
    sys.exit(run_interactive(a) if a.command == "run" else send(a))


if __name__ == "__main__":
    main()
