#!/usr/bin/env python3
"""Boots the handset's virtual machine (sim/vm) on a served handset root, runs the handset
build's screen benchmark (screen_vm_bench) in it and writes its ratios, ours over the anchor,
for bench/report.py: {"vm_ratios": {"flip_480x854x32": 0.93, ...}}, or {"vm_note": WHY}.

  bench/vm/run_screen_bench.py --sim HANDSET_SIM --root ROOT --image DIR --program FILE
                               --run-dir DIR --out OUT.json
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "sim", "vm"))
from machine import Machine, MachineError  # noqa: E402

BENCH_SECONDS = 300  # nine rounds of three comparisons take well under a minute in the machine


def serve(sim, root, log_path):
    """`handset-sim serve ROOT`, once its modem sockets (the machine's AT channels) are there."""
    log = open(log_path, "w")
    process = subprocess.Popen([sim, "serve", root, "--no-web"], stdout=log,
                               stderr=subprocess.STDOUT)
    sockets = [root + n for n in ("/dev/stty_w1", "/dev/stty_w4")]
    end = time.monotonic() + 10
    while not all(os.path.exists(s) for s in sockets):
        if time.monotonic() > end or process.poll() is not None:
            process.terminate()
            process.wait()
            raise MachineError("handset-sim serve %s made no modem sockets (%s)" % (root, log_path))
        time.sleep(0.1)
    return process


def measure(args):
    """The ratios the program measured in the machine."""
    os.makedirs(args.run_dir, exist_ok=True)
    server = serve(args.sim, args.root, os.path.join(args.run_dir, "serve.log"))
    machine = Machine(os.path.join(args.run_dir, "machine"), args.root, image_dir=args.image)
    try:
        os.makedirs(machine.control_dir, exist_ok=True)
        shutil.copy(args.program, os.path.join(machine.control_dir, "screen_vm_bench"))
        machine.start()
        output = machine.check("/control/screen_vm_bench", timeout=BENCH_SECONDS)
    finally:
        machine.stop()
        server.terminate()
        server.wait()
    medians = json.loads(output.strip().splitlines()[-1])
    return {name: side["ours"] / side["anchor"] for name, side in medians.items()}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    for name in ("--sim", "--root", "--image", "--program", "--run-dir", "--out"):
        ap.add_argument(name, required=True)
    args = ap.parse_args()
    try:
        result = {"vm_ratios": measure(args)}
    except (MachineError, OSError, ValueError, KeyError, ZeroDivisionError) as e:
        result = {"vm_note": "the machine's run failed: %s" % e}
    with open(args.out, "w") as f:
        json.dump(result, f)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
