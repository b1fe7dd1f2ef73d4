"""The host's side of a real-kernel run: simulated handset roots made and served by the host
build's `handset-sim`, and the host build's own factorymenu for the frames the machine's must
match.
"""
import os
import subprocess
import time

from frames import host_frame, menu_shown
from machine import timeout_scale


class HostError(Exception):
    pass


def wait_until(predicate, timeout, interval=0.1):
    """True once predicate() holds, False after `timeout` seconds (scaled)."""
    end = time.monotonic() + timeout * timeout_scale()
    while True:
        if predicate():
            return True
        if time.monotonic() > end:
            return False
        time.sleep(interval)


class HostHandset:
    """A handset root built from a scenario and served (modem channels and the rest) while the
    object lives. `handset-sim serve` keeps its output in ROOT.serve.log."""

    def __init__(self, sim, root, scenario="default"):
        self.sim = sim
        self.root = os.path.abspath(root)
        self.serve_process = None
        self._serve_log = None
        subprocess.run(["rm", "-rf", self.root], check=True)
        self._sim("init", self.root, "--scenario", scenario)

    def _sim(self, *args):
        done = subprocess.run([self.sim] + list(args), capture_output=True, text=True)
        if done.returncode != 0:
            raise HostError("handset-sim %s: %s%s" % (" ".join(args), done.stdout, done.stderr))
        return done.stdout

    def serve(self):
        self._serve_log = open(self.root + ".serve.log", "w")
        self.serve_process = subprocess.Popen([self.sim, "serve", self.root, "--no-web"],
                                              stdout=self._serve_log, stderr=subprocess.STDOUT)
        sockets = [self.root + n for n in ("/dev/stty_w1", "/dev/stty_w4")]
        if not wait_until(lambda: all(os.path.exists(s) for s in sockets), 10):
            raise HostError("handset-sim serve %s made no modem sockets" % self.root)

    def set(self, name, value):
        self._sim("set", self.root, name, value)

    def key(self, name):
        self._sim("key", self.root, name)

    def received(self):
        """The simulated modem's record of commands: one (node, command) per line."""
        try:
            with open(os.path.join(self.root, "sim", "modem", "received.log")) as f:
                return [tuple(l.rstrip("\n").split(" ", 1)) for l in f if " " in l]
        except FileNotFoundError:
            return []

    def stop(self):
        if self.serve_process:
            self.serve_process.terminate()
            self.serve_process.wait()
            self.serve_process = None
        if self._serve_log:
            self._serve_log.close()
            self._serve_log = None


def reference_menu_frames(sim, factorymenu, root):
    """The host build's root menu with the highlight on row 0 and, after one volume-down,
    on row 1: the frames the real kernel's display must show."""
    handset = HostHandset(sim, root)
    handset.serve()
    env = dict(os.environ, HANDSET_ROOT=handset.root)
    menu = subprocess.Popen([factorymenu], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        frames = []
        for selected in (0, 1):
            if selected:
                handset.key("volumedown")
            if not wait_until(lambda: menu_shown(host_frame(handset.root), 6, selected), 20):
                raise HostError("the host build's factorymenu never showed its root menu on "
                                "row %d (root %s)" % (selected, handset.root))
            frames.append(host_frame(handset.root))
        return frames
    finally:
        menu.kill()
        menu.wait()
        handset.stop()
