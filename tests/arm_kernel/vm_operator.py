"""An operator at the virtual machine's handset: presses keys through its input devices, looks
at what the display shows, and reads the verdicts factorymenu stored on the /productinfo share.

Every wait is for the event itself (a screen, a stored value, a log line), up to a limit scaled
by TEST_TIMEOUT_SCALE; a limit that passes raises StepFailed with what was seen last.
"""
import os
import sqlite3
import time

import frames
from journey import StepFailed
from machine import timeout_scale

KEY_CODES = {"volumedown": 114, "volumeup": 115, "power": 116, "menu": 139, "back": 158,
             "home": 172}
ROOT_ROWS, PHONE_ROWS = 6, 16


class VmOperator:
    def __init__(self, machine, artefacts):
        self.vm = machine
        self.artefacts = artefacts  # where frames that did not match are kept
        self.grabs = 0
        os.makedirs(artefacts, exist_ok=True)

    def press(self, name):
        self.vm.key(KEY_CODES[name])

    def frame(self):
        self.grabs += 1
        return frames.read_ppm(self.vm.grab("grab"))

    def wait_frame(self, predicate, what, timeout=30):
        """The first grabbed frame for which predicate(frame) holds."""
        end = time.monotonic() + timeout * timeout_scale()
        while True:
            frame = self.frame()
            if predicate(frame):
                return frame
            if time.monotonic() > end:
                path = os.path.join(self.artefacts, "last-frame-%d.png" % self.grabs)
                frames.write_png(path, frame)
                raise StepFailed("the display never showed %s in %.0f s; it shows %s"
                                 % (what, timeout * timeout_scale(), path))
            time.sleep(0.2)

    def wait_menu(self, rows, selected, timeout=30):
        name = "the root menu" if rows == ROOT_ROWS else "the single-item menu"
        return self.wait_frame(lambda f: frames.menu_shown(f, rows, selected),
                               "%s on row %d" % (name, selected), timeout)

    def move(self, rows, current, target):
        """Moves the highlight of a menu from `current` to `target` with the volume keys."""
        step = "volumedown" if target > current else "volumeup"
        for _ in range(abs(target - current)):
            self.press(step)
        return self.wait_menu(rows, target)

    def verdict(self, item):
        """The value stored for an item ("TEST_KEY", ...), or None when there is none yet."""
        path = os.path.join(self.vm.productinfo_dir, "engtest.db")
        if not os.path.exists(path):
            return None
        try:
            db = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=1)
            try:
                row = db.execute("SELECT value FROM factorytest WHERE name=?", (item,)).fetchone()
            finally:
                db.close()
        except sqlite3.Error:
            return None  # caught in the middle of the guest's write: asked again
        return None if row is None else row[0]

    def wait_new_verdict(self, item, previous, timeout=60):
        """The value stored for an item once it is no longer `previous` (an item that ran
        stores its verdict when it differs from the one held)."""
        end = time.monotonic() + timeout * timeout_scale()
        while True:
            got = self.verdict(item)
            if got is not None and got != previous:
                return got
            if time.monotonic() > end:
                raise StepFailed("%s is still %r in /productinfo/engtest.db after %.0f s"
                                 % (item, got, timeout * timeout_scale()))
            time.sleep(0.2)
