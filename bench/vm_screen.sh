#!/usr/bin/env bash
# The screen benchmark's flip and fills on the handset build, in the real-kernel ARM virtual
# machine (sim/vm) on its own framebuffer, for the report beside the host's ratios: the machine
# is emulated, so these are information and carry no goal.
#
#   bench/vm_screen.sh BUILD OUT.json    (bench/run runs it as the program vm_screen)
#
# Installs what the machine needs (scripts/install-deps --vm-bench), builds the host programs
# (build/debug), the handset build with the benchmark (build/arm-target, BUILD_VM_BENCH) and an
# image of its own, boots it once and runs bench/vm/screen_vm_bench there. OUT.json gets
# "vm_ratios", or "vm_note" saying why there are none: a machine that cannot run the virtual
# machine never fails the benchmarks. BUILD is not used. The image and root go into TMPDIR.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
out=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/vm-screen-XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$work/build.log

give_up() {  # give_up WHY: no figures, and why, in OUT.json
  python3 -c 'import json, sys; json.dump({"vm_note": sys.argv[1]}, open(sys.argv[2], "w"))' \
    "$1" "$out"
  echo "vm_screen: $1" >&2
  tail -n 20 "$log" >&2
  exit 0
}

cd "$top"
scripts/install-deps --vm-bench >>"$log" 2>&1 ||
  give_up "the virtual machine's packages could not be installed (scripts/install-deps --vm-bench)"
HOST_BUILD=$top/build/debug sim/vm/prepare "$work/root" "$work/image" "$log" >>"$log" 2>&1 ||
  give_up "the virtual machine's image could not be made (sim/vm/prepare)"
{ cmake -S "$top" -B build/arm-target -DBUILD_VM_BENCH=ON &&
  ninja -C build/arm-target screen_vm_bench; } >>"$log" 2>&1 ||
  give_up "the handset build's screen_vm_bench could not be built"
python3 "$here/vm/run_screen_bench.py" --sim "$top/build/debug/sim/handset-sim" \
  --root "$work/root" --image "$work/image" --program build/arm-target/bench/vm/screen_vm_bench \
  --run-dir "$work/run" --out "$out" >/dev/null
