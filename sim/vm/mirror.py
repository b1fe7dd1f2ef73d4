"""The virtual machine's handset seen through a handset root on this machine, so that the root's
web view (`handset-sim serve ROOT`) shows the real kernel's handset and drives it:

  - the screen: the guest's handset-io watch writes the framebuffer half its display shows to
    the control share whenever it changes (a request per frame through the control port would
    cost most of a second under emulation); each new one is written into ROOT's framebuffer
    file, half 0, which the web view and `handset-sim screenshot` read;
  - the input: what the web view or `handset-sim key|touch ROOT` writes into ROOT's event
    FIFOs is read here, one report at a time, and replayed as the same records into the guest
    device of the same name (handset-io raw), so keys and touches arrive as the kernel's own
    drivers would deliver them;
  - the log: factorymenu's and testagent's lines in the guest's kernel log are added to ROOT's
    log in the host build's form, for the web view's log pane.

No program of the host build runs in ROOT meanwhile: the FIFOs have no other reader, and the
framebuffer no other writer.
"""
import os
import re
import select
import struct
import threading
import time

RECORD = struct.Struct("<IIHHi")  # the handset's 16-byte input record: seconds, microseconds,
# type, code, value (32-bit ARM and this machine alike, little-endian)
EV_SYN, SYN_REPORT = 0, 0
LOG_LINE = re.compile(r"^[VDIWEF]/[^(]{1,64}\( *\d+\): ")
MAX_REQUEST = 3000  # hex characters per handset-io request: its line has room for 4096


WATCH_MS = 150  # how often the guest looks at its display


class Mirror:
    def __init__(self, machine, root, interval=0.1):
        self.vm = machine
        self.root = os.path.abspath(root)
        self.interval = interval
        self.frames = 0  # frames written into ROOT so far
        self.keys_forwarded = 0  # reports replayed into the guest
        self.errors = []
        self._stop = threading.Event()
        self._threads = []
        self._seen = None  # (size, mtime) of the last frame file copied
        self._frame_file = os.path.join(machine.control_dir, "mirror.ppm")
        self._log_offset = 0
        side = os.path.join(self.root, "sim", "dev", "graphics", "fb0")
        self._bpp = self._sidecar(side, "bits_per_pixel", 32)
        self._fb = os.path.join(self.root, "dev", "graphics", "fb0")
        self._yoffset = os.path.join(side, "yoffset")

    @staticmethod
    def _sidecar(side, name, default):
        try:
            with open(os.path.join(side, name)) as f:
                return int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            return default

    def start(self):
        # The web view shows the half the sidecar names; the mirror writes half 0.
        with open(self._yoffset, "w") as f:
            f.write("%7d\n" % 0)
        if os.path.exists(self._frame_file):  # a frame of an earlier boot
            os.unlink(self._frame_file)
        self.vm.start_program("screen-watch", "handset-io watch /control/mirror.ppm %d" % WATCH_MS)
        for body in (self._screen_loop, self._input_loop):
            t = threading.Thread(target=body, daemon=True)
            t.start()
            self._threads.append(t)
        return self

    def stop(self):
        self._stop.set()
        for t in self._threads:
            t.join(5)
        self._threads = []
        try:
            self.vm.command("kill $(cat /run/handset-io-watch.pid)", timeout=5)
        except Exception:  # noqa: BLE001  the machine has ended: so has the watch
            pass

    def _note(self, error):
        if len(self.errors) < 20:
            self.errors.append(str(error))

    # -- the screen and the log ----------------------------------------------------------------

    def _screen_loop(self):
        while not self._stop.is_set():
            try:
                self.copy_screen()
                self.copy_log()
            except Exception as e:  # noqa: BLE001  the machine may be ending; keep trying
                self._note(e)
            self._stop.wait(self.interval)

    def copy_screen(self):
        """Writes the guest's newest frame into ROOT's framebuffer; True when there was one."""
        try:
            f = open(self._frame_file, "rb")
        except FileNotFoundError:
            return False
        with f:
            st = os.fstat(f.fileno())  # of the frame read, whatever is renamed over it meanwhile
            if (st.st_size, st.st_mtime_ns) == self._seen:
                return False
            ppm = f.read()
        magic, width, height, maxval, _ = ppm.split(maxsplit=4)
        if magic != b"P6" or maxval != b"255":
            raise ValueError("not a frame from handset-io grab")
        # The pixels are the file's last bytes: splitting would also eat pixel bytes that look
        # like white space after the header's single separator.
        size = int(width) * int(height) * 3
        frame = to_framebuffer(ppm[len(ppm) - size:], self._bpp)
        # In place: the web view may hold the file open or mapped.
        with open(self._fb, "r+b") as f:
            f.write(frame)
        self._seen = (st.st_size, st.st_mtime_ns)
        self.frames += 1
        return True

    def copy_log(self):
        try:
            with open(self.vm.kernel_log, "rb") as f:
                f.seek(self._log_offset)
                raw = f.read()
        except FileNotFoundError:
            return
        end = raw.rfind(b"\n") + 1  # a record still being written waits for the next round
        self._log_offset += end
        lines = []
        now = time.time()
        stamp = time.strftime("%m-%d %H:%M:%S", time.localtime(now)) + ".%03d " % (now % 1 * 1000)
        for record in raw[:end].decode(errors="replace").splitlines():
            text = record.split(";", 1)[1] if ";" in record else ""
            if LOG_LINE.match(text):
                lines.append(stamp + text + "\n")
        if lines:
            with open(os.path.join(self.root, "sim", "log", "main.log"), "a") as f:
                f.write("".join(lines))

    # -- the input ---------------------------------------------------------------------------

    def _input_loop(self):
        fds = {}
        folder = os.path.join(self.root, "dev", "input")
        for name in sorted(os.listdir(folder)):
            if name.startswith("event"):
                # Read-write: a writer never finds the FIFO without a reader, and this reader
                # never sees its end between two writers.
                fds[os.open(os.path.join(folder, name), os.O_RDWR | os.O_NONBLOCK)] = name
        pending = {fd: b"" for fd in fds}
        try:
            while not self._stop.is_set():
                ready, _, _ = select.select(list(fds), [], [], 0.2)
                for fd in ready:
                    pending[fd] += os.read(fd, 4096)
                    reports, pending[fd] = whole_reports(pending[fd])
                    if reports:
                        self._forward(fds[fd], reports)
        finally:
            for fd in fds:
                os.close(fd)

    def _forward(self, device, reports):
        batch = ""
        for report in reports:
            if batch and len(batch) + 2 * len(report) > MAX_REQUEST:
                self._send(device, batch)
                batch = ""
            batch += report.hex()
        self._send(device, batch)
        self.keys_forwarded += len(reports)

    def _send(self, device, hex_records):
        try:
            self.vm.check("handset-io raw %s %s" % (device, hex_records))
        except Exception as e:  # noqa: BLE001  one lost report must not end the forwarding
            self._note(e)


def whole_reports(data):
    """The complete reports (records up to a SYN_REPORT) at the start of data, and the rest."""
    reports, start, at = [], 0, 0
    while at + RECORD.size <= len(data):
        _, _, kind, code, _ = RECORD.unpack_from(data, at)
        at += RECORD.size
        if kind == EV_SYN and code == SYN_REPORT:
            reports.append(data[start:at])
            start = at
    return reports, data[start:]


def to_framebuffer(rgb, bpp):
    """RGB bytes as the host build's framebuffer holds them: bytes red, green, blue, alpha at
    32 bits per pixel, RGB 5-6-5 at 16."""
    n = len(rgb) // 3
    if bpp == 32:
        out = bytearray(4 * n)
        out[0::4], out[1::4], out[2::4] = rgb[0::3], rgb[1::3], rgb[2::3]
        out[3::4] = b"\xff" * n
        return bytes(out)
    out = bytearray(2 * n)
    for i in range(n):
        r, g, b = rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]
        struct.pack_into("<H", out, 2 * i, (r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
    return bytes(out)
