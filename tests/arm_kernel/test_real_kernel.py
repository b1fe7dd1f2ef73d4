"""The handset build on a real ARM kernel: factorymenu and testagent in the simulated handset's
virtual machine (sim/vm), checked through what the kernel's own devices show and store.

Two boots, each a journey of steps (journey.py) whose evidence the checks read:
  - the menus and items: the framebuffer's shown half against the host build's frames, keys
    through the uinput devices, the key test's stored pass, the SIM item over the tty modem
    with and without the second card, the SD item on a real vfat card, the kernel log's lines,
    and the power-off row ending the machine;
  - the agent and the log device: the agent loading the test driver module by its own insmod
    path, the station's GPIO and I2C frames answered by the module, the module's removal at
    the agent's teardown, the machine seen and driven through a host root as the web view
    does it (mirror.py), the SD item without a card, and the Android log device's records.

Needs the image (sim/vm/image.py) and the host build's handset-sim and factorymenu; the
stage scripts/test-stages/35-arm-kernel makes both and runs this. Environment: HOST_BUILD (the
host build, default build/debug), ARM_KERNEL_DIR (default build/arm-kernel), and
TEST_TIMEOUT_SCALE for slow machines.
"""
import os
import re
import shutil
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "sim", "vm"))

import frames  # noqa: E402
import sdcard  # noqa: E402
from host_handset import HostHandset, reference_menu_frames, wait_until  # noqa: E402
from journey import Journey, StepFailed  # noqa: E402
from machine import Machine, MachineError  # noqa: E402
from mirror import Mirror  # noqa: E402
from vm_operator import PHONE_ROWS, ROOT_ROWS, VmOperator  # noqa: E402

HOST_BUILD = os.path.abspath(os.environ.get("HOST_BUILD", os.path.join(TOP, "build", "debug")))
KERNEL_DIR = os.path.abspath(os.environ.get("ARM_KERNEL_DIR", os.path.join(TOP, "build", "arm-kernel")))
SIM = os.path.join(HOST_BUILD, "sim", "handset-sim")
IMAGE = os.path.join(KERNEL_DIR, "image")

# Rows of the single-item menu.
KEY_ROW, SDCARD_ROW, SIM_ROW = 1, 11, 12
KEY_TEST_KEYS = ["volumedown", "volumeup", "power", "menu", "back", "home"]  # the last three
# are the touch panel's keys, a tap in their area below the display
KEY_LIST_ROW = 3  # the key test's first name


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def factory_lines(machine):
    """factorymenu's lines in the kernel log: (pid, text) of each "D/FACTORY( pid): text"."""
    out = []
    for m in machine.kernel_messages():
        match = re.match(r"^D/FACTORY\( *(\d+)\): (.*)$", m)
        if match:
            out.append((int(match.group(1)), match.group(2)))
    return out


class OneBoot(unittest.TestCase):
    """A boot of the machine, served by a fresh handset root of the default scenario: its
    journey runs the steps that steps() lists, and the subclass's checks read the evidence."""

    run_name = None  # the folder under ARM_KERNEL_DIR/run
    with_sdcard = False

    @classmethod
    def setUpClass(cls):
        run = fresh_dir(os.path.join(KERNEL_DIR, "run", cls.run_name))
        cls.journey = Journey()
        cls.before_boot(run)
        cls.handset = HostHandset(SIM, os.path.join(run, "root"))
        cls.handset.serve()
        card = sdcard.make(os.path.join(run, "sdcard.img")) if cls.with_sdcard else None
        cls.vm = Machine(run, cls.handset.root, image_dir=IMAGE, sdcard_image=card)
        cls.op = VmOperator(cls.vm, os.path.join(run, "artefacts"))
        try:
            cls.journey.step("boot", cls.vm.start)
            for name, action in cls.steps():
                cls.journey.step(name, action)
        finally:
            cls.vm.stop()
            cls.handset.stop()

    @classmethod
    def before_boot(cls, run):
        pass


class MenusAndItemsOnTheRealKernel(OneBoot):
    """One boot with an SD card: the operator's way through the menus and four items."""

    run_name = "menus"
    with_sdcard = True

    @classmethod
    def before_boot(cls, run):
        cls.journey.step("host frames", lambda: reference_menu_frames(
            SIM, os.path.join(HOST_BUILD, "factorymenu", "factorymenu"), os.path.join(run, "host-root")))

    @classmethod
    def steps(cls):
        return [
            ("start", lambda: cls.vm.start_program("factorymenu", "factorymenu")),
            ("root menu", lambda: cls.op.wait_menu(ROOT_ROWS, 0, timeout=60)),
            ("highlight moved", cls.highlight_down),
            ("key test", cls.key_test),
            ("sim with both cards", cls.sim_with_both_cards),
            ("sim without the second card", cls.sim_without_card),
            ("sd card", cls.sd_item),
            ("log", cls.log_state),
            ("power off", cls.power_off),
        ]

    # -- the steps -----------------------------------------------------------------------------

    @classmethod
    def highlight_down(cls):
        cls.op.press("volumedown")
        return cls.op.wait_menu(ROOT_ROWS, 1)

    @classmethod
    def key_test(cls):
        cls.op.press("power")
        cls.op.wait_menu(PHONE_ROWS, 0)
        cls.op.move(PHONE_ROWS, 0, KEY_ROW)
        cls.op.press("power")
        cls.op.wait_frame(lambda f: frames.ink_in_row(f, KEY_LIST_ROW + len(KEY_TEST_KEYS) - 1) and
                          not frames.ink_in_row(f, KEY_LIST_ROW, frames.GREEN), "the key test")
        # One key at a time, each after the screen ticked the one before: a tap on a touch key
        # empties the key queue.
        for i, name in enumerate(KEY_TEST_KEYS):
            cls.op.press(name)
            if i + 1 < len(KEY_TEST_KEYS):
                cls.op.wait_frame(lambda f: frames.ink_in_row(f, KEY_LIST_ROW + i, frames.GREEN),
                                  "the key test with %s ticked" % name)
        cls.op.wait_menu(PHONE_ROWS, KEY_ROW)
        return cls.op.verdict("TEST_KEY")

    @classmethod
    def sim_item(cls):
        """The SIM item's verdict and the modem's commands while it ran."""
        before = len(cls.handset.received())
        previous = cls.op.verdict("TEST_SIMCARD")
        cls.op.press("power")
        verdict = cls.op.wait_new_verdict("TEST_SIMCARD", previous)
        cls.op.wait_menu(PHONE_ROWS, SIM_ROW)
        return {"verdict": verdict, "received": cls.handset.received()[before:]}

    @classmethod
    def sim_with_both_cards(cls):
        cls.op.move(PHONE_ROWS, KEY_ROW, SIM_ROW)
        return cls.sim_item()

    @classmethod
    def sim_without_card(cls):
        cls.handset.set("sim1", "absent")
        return cls.sim_item()

    @classmethod
    def sd_item(cls):
        cls.op.move(PHONE_ROWS, SIM_ROW, SDCARD_ROW)
        cls.op.press("power")
        verdict = cls.op.wait_new_verdict("TEST_SDCARD", 0)
        cls.op.wait_menu(PHONE_ROWS, SDCARD_ROW)
        mounts = cls.vm.check("cat /proc/mounts")
        # What the item wrote, read back from the card by the guest's own mount.
        written = cls.vm.check("mkdir -p /mnt/card && mount -t vfat -o ro /dev/block/mmcblk1p1 "
                               "/mnt/card && od -An -v -tu1 /mnt/card/test.txt; umount /mnt/card")
        return {"verdict": verdict, "mounts": mounts, "written": [int(v) for v in written.split()]}

    @classmethod
    def log_state(cls):
        rc, _ = cls.vm.command("test -e /sim/log/main.log")
        return {"lines": factory_lines(cls.vm), "simulator log file": rc == 0,
                "pid": cls.vm.check("pidof factorymenu").strip()}

    @classmethod
    def power_off(cls):
        cls.op.press("back")
        cls.op.wait_menu(ROOT_ROWS, 1)
        cls.op.move(ROOT_ROWS, 1, 5)
        try:
            cls.op.press("power")
        except MachineError:
            pass  # the machine may end before the control port answers the key
        status = cls.vm.wait_exit(60)
        if status is None:
            raise StepFailed("the machine still runs 60 s after the power-off row was chosen")
        return {"status": status, "console": cls.vm.console_text()}

    # -- the checks ----------------------------------------------------------------------------

    def assert_frame_matches(self, step, reference_index):
        shown = self.journey.get(self, step)
        expected = self.journey.get(self, "host frames")[reference_index]
        count, first = frames.differences(shown, expected)
        if count:
            out = os.path.join(self.vm.run_dir, "artefacts")
            frames.write_png(os.path.join(out, "%s-vm.png" % step.replace(" ", "-")), shown)
            frames.write_png(os.path.join(out, "%s-host.png" % step.replace(" ", "-")), expected)
            frames.write_difference(os.path.join(out, "%s-difference.png" % step.replace(" ", "-")),
                                    shown, expected)
            self.fail("%d pixels differ from the host build's frame, the first at (%d, %d): "
                      "%s shown, %s expected; see %s" % ((count,) + first + (out,)))

    def test_root_menu_frame_is_the_host_builds_pixel_for_pixel(self):
        self.assert_frame_matches("root menu", 0)

    def test_the_frame_after_a_key_is_shown_and_is_the_host_builds(self):
        # The second frame lands in the other half: only a pan that takes effect shows it.
        self.assert_frame_matches("highlight moved", 1)

    def test_key_test_through_the_uinput_devices_stores_a_pass(self):
        self.assertEqual(self.journey.get(self, "key test"), 2)

    def test_sim_item_passes_over_the_tty_modem(self):
        sim = self.journey.get(self, "sim with both cards")
        self.assertEqual(sim["verdict"], 2)
        self.assertIn(("/dev/stty_w1", "AT+EUICC?"), sim["received"])
        self.assertIn(("/dev/stty_w4", "AT+EUICC?"), sim["received"])

    def test_sim_item_fails_without_the_second_card(self):
        sim = self.journey.get(self, "sim without the second card")
        self.assertEqual(sim["verdict"], 1)
        self.assertIn(("/dev/stty_w4", "AT+EUICC?"), sim["received"])

    def test_modem_saw_only_commands_no_echo_of_its_own_answers(self):
        # A tty left in its cooked mode echoes the modem's answers back to it as commands.
        received = self.journey.get(self, "sim with both cards")["received"]
        echoed = [c for _, c in received if not c.upper().startswith("AT")]
        self.assertEqual(echoed, [], "the modem got back what it sent: %s" % echoed[:5])

    def test_sd_item_mounts_writes_and_unmounts_the_card(self):
        sd = self.journey.get(self, "sd card")
        self.assertEqual(sd["verdict"], 2)
        self.assertNotIn(" /sdcard ", sd["mounts"], "the item left the card mounted")
        self.assertEqual(sd["written"], [i % 256 for i in range(512)])

    def test_log_lines_reach_the_kernel_log_in_the_android_shape(self):
        log = self.journey.get(self, "log")
        self.assertFalse(log["simulator log file"], "the handset build wrote /sim/log/main.log")
        texts = [t for _, t in log["lines"]]
        self.assertIn("==== factory test start ====", texts)
        self.assertIn("[show_phone_test_menu] result=2, value=0", texts)
        self.assertEqual({pid for pid, _ in log["lines"]}, {int(log["pid"])})

    def test_power_off_row_ends_the_machine(self):
        off = self.journey.get(self, "power off")
        self.assertEqual(off["status"], 0)
        self.assertIn("reboot: Power down", off["console"])


class AgentAndLogDeviceOnTheRealKernel(OneBoot):
    """One boot without an SD card and with an Android log device: the agent and the driver."""

    run_name = "agent"

    @classmethod
    def steps(cls):
        return [
            # A stand-in for the kernel's logger device, made before the programs start: the
            # records they write go to the control share for the checks. The reader holds the
            # FIFO open for writing too, so it never sees an end while writers come and go.
            ("log device", lambda: cls.vm.check("mkdir -p /dev/log && mkfifo /dev/log/main && "
                                                "(cat 0<>/dev/log/main > /control/log-main.bin &)")),
            ("agent start", cls.agent_start),
            ("i2c", lambda: cls.station_frames(
                ["i2c read 2 0x3c 0", "i2c read 1 0x48 0", "i2c read 2 0x3c 7"])),
            ("agent teardown", cls.agent_teardown),
            # The GPIO read and write paths keep the driver reference they take, so they come
            # after the teardown, in a second run of the agent.
            ("agent again", cls.agent_start),
            ("gpio", lambda: cls.station_frames(["gpio read 5 0", "gpio write 6 1", "gpio read 6 0"])),
            ("factorymenu", cls.factorymenu_start),
            ("through the host root", cls.through_the_host_root),
            ("sd card missing", cls.sd_item_without_card),
            ("log records", cls.log_records),
        ]

    @classmethod
    def guest_state(cls):
        rc, _ = cls.vm.command("test -c /dev/autotst")
        return {"modules": cls.vm.check("cat /proc/modules"), "node": rc == 0}

    @classmethod
    def agent_start(cls):
        cls.vm.start_program("testagent", "testagent")
        if not wait_until(lambda: cls.vm.command("grep -q '^autotst ' /proc/modules")[0] == 0, 30):
            raise StepFailed("the agent did not load autotst.ko:\n%s"
                             % cls.vm.command("cat /control/testagent.out")[1])
        return cls.guest_state()

    @classmethod
    def station(cls, words):
        rc, out = cls.vm.command("station --timeout 30 " + words, timeout=60)
        return rc, out.strip()

    @classmethod
    def station_frames(cls, commands):
        answers = {w: cls.station(w) for w in commands}
        answers["driver's pins"] = cls.vm.check("cat /sys/class/misc/autotst/gpio")
        answers["requests"] = [m for m in cls.vm.kernel_messages() if m.startswith("autotst: ")]
        return answers

    @classmethod
    def factorymenu_start(cls):
        cls.vm.start_program("factorymenu", "factorymenu")
        cls.op.wait_menu(ROOT_ROWS, 0, timeout=60)

    @classmethod
    def through_the_host_root(cls):
        """What run-handset --arm-kernel's web view relies on: the machine's screen in the host
        root's framebuffer, and a key written into the host root's input reaching the guest."""
        root = cls.handset.root
        mirror = Mirror(cls.vm, root).start()
        try:
            def host_shows(row):
                return frames.menu_shown(frames.host_frame(root), ROOT_ROWS, row)

            if not wait_until(lambda: host_shows(0), 30):
                raise StepFailed("the host root's framebuffer never showed the root menu: %s"
                                 % mirror.errors)
            cls.handset.key("volumedown")  # into ROOT's event FIFO, as the web view writes it
            moved = wait_until(lambda: host_shows(1), 30)
            guest = cls.op.frame()
            return {"moved on the host": moved, "guest": frames.menu_shown(guest, ROOT_ROWS, 1),
                    "reports": mirror.keys_forwarded, "errors": mirror.errors}
        finally:
            mirror.stop()

    @classmethod
    def sd_item_without_card(cls):
        cls.op.wait_menu(ROOT_ROWS, 1)
        cls.op.press("power")
        cls.op.wait_menu(PHONE_ROWS, 0)
        cls.op.move(PHONE_ROWS, 0, SDCARD_ROW)
        cls.op.press("power")
        return cls.op.wait_new_verdict("TEST_SDCARD", 0)

    @classmethod
    def agent_teardown(cls):
        cls.vm.check("kill -HUP $(pidof testagent)")
        if not wait_until(lambda: cls.vm.command("grep -q '^autotst ' /proc/modules")[0] != 0, 30):
            raise StepFailed("autotst is still loaded 30 s after the agent's teardown began")
        state = cls.guest_state()
        cls.vm.check("kill -KILL $(pidof testagent)")  # it goes on reconnecting after a teardown
        return state

    @classmethod
    def log_records(cls):
        with open(os.path.join(cls.vm.control_dir, "log-main.bin"), "rb") as f:
            data = f.read()
        # priority byte, tag, NUL, message, NUL
        records = []
        for m in re.finditer(rb"([\x02-\x07])([^\x00]{1,64})\x00([^\x00]*)\x00", data):
            records.append((m.group(1)[0], m.group(2).decode(errors="replace"),
                            m.group(3).decode(errors="replace")))
        return {"records": records, "bytes": len(data)}

    # -- the checks ----------------------------------------------------------------------------

    def assert_driver_loaded(self, step):
        state = self.journey.get(self, step)
        self.assertRegex(state["modules"], r"(?m)^autotst ")
        self.assertTrue(state["node"], "no character device /dev/autotst")

    def test_agent_loads_the_driver_module_by_its_own_insmod(self):
        self.assert_driver_loaded("agent start")

    def test_gpio_frames_are_answered_from_the_module(self):
        a = self.journey.get(self, "gpio")
        self.assertEqual(a["gpio read 5 0"], (0, "gpio 5: level 1"))
        self.assertEqual(a["gpio write 6 1"][0], 0, a["gpio write 6 1"][1])
        self.assertEqual(a["gpio read 6 0"], (0, "gpio 6: level 1"))
        self.assertIn("6 1 in", a["driver's pins"].splitlines())
        self.assertTrue(any(r.startswith("autotst: gpio_set 40084112 0600") for r in a["requests"]),
                        a["requests"])

    def test_i2c_frames_are_answered_from_the_module(self):
        a = self.journey.get(self, "i2c")
        self.assertEqual(a["i2c read 2 0x3c 0"], (0, "i2c bus 2 addr 0x3c reg 0x00: 0x5a"))
        self.assertEqual(a["i2c read 1 0x48 0"], (0, "i2c bus 1 addr 0x48 reg 0x00: 0x80"))
        # A register without a device there does not acknowledge.
        self.assertNotEqual(a["i2c read 2 0x3c 7"][0], 0, a["i2c read 2 0x3c 7"][1])
        self.assertTrue(any(r.startswith("autotst: i2c_read c01a4100 02003c000000") for r in a["requests"]),
                        a["requests"])

    def test_agent_loads_the_module_again_after_its_removal(self):
        self.assert_driver_loaded("agent again")

    def test_agent_teardown_unloads_the_module(self):
        state = self.journey.get(self, "agent teardown")
        self.assertNotRegex(state["modules"], r"(?m)^autotst ")
        self.assertFalse(state["node"], "/dev/autotst outlived its module")

    def test_the_host_roots_screen_and_keys_are_the_machines(self):
        seen = self.journey.get(self, "through the host root")
        self.assertTrue(seen["moved on the host"], seen)
        self.assertTrue(seen["guest"], "the guest's display did not move with the host's key")
        self.assertEqual(seen["reports"], 2, "a key is a press and a release report")

    def test_sd_item_fails_without_a_card(self):
        self.assertEqual(self.journey.get(self, "sd card missing"), 1)

    def test_programs_log_records_to_the_android_log_device(self):
        log = self.journey.get(self, "log records")
        tags = {tag for _, tag, _ in log["records"]}
        self.assertIn("AutoTst", tags, "%d bytes, records %s" % (log["bytes"], log["records"][:5]))
        self.assertIn("FACTORY", tags)
        self.assertIn((3, "FACTORY", "==== factory test start ===="), log["records"])


if __name__ == "__main__":
    unittest.main()
