#!/usr/bin/env python3
"""Turns the benchmark programs' JSON output into the comparison lines and bench/RESULTS.md.

Every comparison is a pair of benchmarks "<name>/ours" and "<name>/anchor" from the same
process run; its ratio is the median of ours over the median of the anchor (lower is better).
A flip's growth with the screen is its ratio to memcpy at each size; other growth benchmarks
"growth_<what>/<width>x<height>" are judged per pixel: the largest cost per pixel over the
smallest. Prints one "RATIO <name> <ratio> <goal>" line per comparison, then the absolute
medians; exits 1 when a comparison misses its goal.
"""
import argparse
import datetime
import json
import os
import sys

# (name, goal); a goal of None is reported only.
COMPARISONS = [
    ("flip_480x854x32", 1.10),
    ("flip_720x1280x32", 1.10),
    ("flip_1080x1920x32", 1.10),
    ("flip_480x854x16", 1.10),
    ("fill_band", 1.00),
    ("fill_screen", 1.00),
    ("glyph_ascii", 0.50),
    ("glyph_cjk", 0.50),
    ("line_ascii26", 0.50),
    ("line_cjk16", 0.50),
    ("font_expand", 1.50),
    ("frame_rtt_version", 1.20),
    ("frame_rtt_unknown", 1.20),
    ("frame_rtt_version_bare", None),
    ("frame_rtt_unknown_bare", None),
    ("verdict_set", 1.20),
    ("verdict_get", 1.20),
    ("server_rtt_version", 2.00),
    ("station_scale", 1.30),
    ("startup", None),
]
# Comparisons whose "ours" is another comparison's: the same round trip against a second anchor.
OURS_OF = {"frame_rtt_version_bare": "frame_rtt_version",
           "frame_rtt_unknown_bare": "frame_rtt_unknown"}
# What a bare comparison was once held to, shown beside it as information.
FORMER_GOALS = {"frame_rtt_version_bare": 1.50, "frame_rtt_unknown_bare": 1.50}
# Comparisons judged by our own time rather than the ratio: (name, the most it may take in ns).
TIME_GOALS = {"startup": 10e6}
# A flip against memcpy of the same bytes at each screen size: at most this at every size.
FLIP_GROWTH = ["flip_480x854x32", "flip_720x1280x32", "flip_1080x1920x32"]
FLIP_GROWTH_GOAL = 1.00
GROWTH = ["growth_fill", "growth_text"]
GROWTH_GOAL = 1.25
# Memory goals: (name, the most it may be in KiB); other memory figures are reported only.
MEMORY_GOALS = {"handset_sim_per_handset": 15 * 1024}

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load_medians(files):
    """{run name: median real time in ns} over every JSON file, and the contexts."""
    medians, contexts = {}, []
    for path in files:
        with open(path) as f:
            data = json.load(f)
        contexts.append(data.get("context", {}))
        for b in data.get("benchmarks", []):
            if b.get("aggregate_name") != "median" or b.get("error_occurred"):
                continue
            # "startup/ours/iterations:10/manual_time" -> "startup/ours"
            name = "/".join(b["run_name"].split("/")[:2])
            medians[name] = b["real_time"] * UNIT_NS[b.get("time_unit", "ns")]
    return medians, contexts


def notes_in(files):
    """What a program measured beside its times to say what bounds them: {comparison: text}."""
    out = {}
    for path in files:
        with open(path) as f:
            out.update(json.load(f).get("notes", {}))
    return out


def memory_in(files):
    """The memory figures that programs report beside their times: [(name, KiB, what)]."""
    out = []
    for path in files:
        with open(path) as f:
            for m in json.load(f).get("memory", []):
                out.append((m["name"], m["kb"], m.get("what", "")))
    return out


def errors_in(files):
    out = []
    for path in files:
        with open(path) as f:
            for b in json.load(f).get("benchmarks", []):
                if b.get("error_occurred"):
                    out.append("%s: %s" % (b["name"], b.get("error_message", "failed")))
    return sorted(set(out))


def human(ns):
    if ns >= 1e6:
        return "%.2f ms" % (ns / 1e6)
    if ns >= 1e3:
        return "%.1f µs" % (ns / 1e3)
    return "%.0f ns" % ns


def machine_line():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    load = "%.1f %.1f %.1f" % os.getloadavg()
    now = datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z")
    return "%s, %d cores, load average %s, %s" % (model, os.cpu_count() or 0, load, now)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--results", help="Markdown file to write the run into")
    ap.add_argument("--repetitions", type=int, default=0)
    ap.add_argument("--load-before", default="")
    ap.add_argument("json", nargs="+")
    args = ap.parse_args()
    medians, _ = load_medians(args.json)

    rows, missed = [], []
    for name, goal in COMPARISONS:
        ours = medians.get(OURS_OF.get(name, name) + "/ours")
        anchor = medians.get(name + "/anchor")
        if ours is None or anchor is None:
            print("RATIO %s missing %s" % (name, goal_text(name, goal)))
            if goal is not None or name in TIME_GOALS:
                missed.append(name)
            rows.append((name, ours, anchor, None, goal))
            continue
        ratio = ours / anchor
        print("RATIO %s %.2f %s" % (name, ratio, goal_text(name, goal)))
        if not within_goal(name, ours, ratio, goal):
            missed.append(name)
        rows.append((name, ours, anchor, ratio, goal))

    flip_growth = []
    for name in FLIP_GROWTH:
        ours, anchor = medians.get(name + "/ours"), medians.get(name + "/anchor")
        if ours and anchor:
            flip_growth.append((name.split("_")[1].rsplit("x", 1)[0], ours / anchor))
    if len(flip_growth) == len(FLIP_GROWTH):
        worst = max(r for _, r in flip_growth)
        print("RATIO growth_flip %.2f %.2f" % (worst, FLIP_GROWTH_GOAL))
        if worst > FLIP_GROWTH_GOAL:
            missed.append("growth_flip")
    else:
        print("RATIO growth_flip missing %.2f" % FLIP_GROWTH_GOAL)
        missed.append("growth_flip")

    growth_rows = []
    for what in GROWTH:
        sizes = sorted(
            (k.split("/")[1] for k in medians if k.startswith(what + "/")),
            key=lambda s: int(s.split("x")[0]) * int(s.split("x")[1]),
        )
        per_pixel = []
        for size in sizes:
            w, h = (int(v) for v in size.split("x"))
            per_pixel.append((size, medians[what + "/" + size] / (w * h)))
        if len(per_pixel) < 2:
            print("RATIO %s missing %.2f" % (what, GROWTH_GOAL))
            missed.append(what)
            continue
        costs = [c for _, c in per_pixel]
        spread = max(costs) / min(costs)
        print("RATIO %s %.2f %.2f" % (what, spread, GROWTH_GOAL))
        if spread > GROWTH_GOAL:
            missed.append(what)
        growth_rows.append((what, per_pixel, spread))

    print()
    for name, ours, anchor, _, _ in rows:
        print("MEDIAN %-18s ours %-10s anchor %s" % (
            name, human(ours) if ours else "-", human(anchor) if anchor else "-"))
    for what, per_pixel, _ in growth_rows:
        print("MEDIAN %-18s %s" % (what, "  ".join(
            "%s %.3f ns/px" % (size, c) for size, c in per_pixel)))
    pan = medians.get("pan/ours")
    if pan:
        print("MEDIAN %-18s ours %s (one pan of the display, part of every flip)" % (
            "pan", human(pan)))
    startup = medians.get("startup/ours")
    if startup:
        print("STARTUP %s to the first root menu frame (goal: under %s)" % (
            human(startup), human(TIME_GOALS["startup"])))
    memory = memory_in(args.json)
    for name, kb, _ in memory:
        goal = MEMORY_GOALS.get(name)
        print("MEMORY %-28s %.0f KiB%s" % (name, kb, " (goal: under %.0f KiB)" % goal if goal else ""))
        if goal and kb >= goal:
            missed.append(name)
    for name in MEMORY_GOALS:
        if name not in (m[0] for m in memory):
            print("MEMORY %-28s missing" % name)
            missed.append(name)
    vm = vm_in(args.json)
    for name, value in sorted(vm.items()):
        if name == "__note__":
            print("VM " + value)
            continue
        host_ours, host_anchor = medians.get(name + "/ours"), medians.get(name + "/anchor")
        print("VM %-28s %.2f (host %s)" % (name, value[0], "%.2f" % (host_ours / host_anchor)
                                            if host_ours and host_anchor else "-"))
    notes = host_notes(medians, missed)
    notes += ["%s: %s" % (name, text) for name, text in sorted(notes_in(args.json).items())
              if name in missed]
    for n in notes:
        print("NOTE " + n)
    failures = errors_in(args.json)
    for e in failures:
        print("ERROR " + e)
    judged_rows = [r for r in rows if r[4] is not None or r[0] in TIME_GOALS]
    within = sum(1 for r in judged_rows if r[0] not in missed)
    judged = len(judged_rows) + 1 + len(GROWTH) + len(MEMORY_GOALS)
    within += 1 if "growth_flip" not in missed else 0
    within += sum(1 for _, _, s in growth_rows if s <= GROWTH_GOAL)
    within += sum(1 for name in MEMORY_GOALS if name not in missed)
    print("bench: %d of %d comparisons within their goals%s" % (
        within, judged, "; missed: " + ", ".join(missed) if missed else ""))

    if args.results:
        write_results(args, rows, flip_growth, growth_rows, pan, startup, missed, failures, notes,
                      memory, vm, medians)
    return 1 if missed or failures else 0


def goal_text(name, goal):
    if name in TIME_GOALS:
        return "under_%s" % human(TIME_GOALS[name]).replace(" ", "")
    return "%.2f" % goal if goal else "report"


def within_goal(name, ours, ratio, goal):
    if name in TIME_GOALS:
        return ours < TIME_GOALS[name]
    return goal is None or ratio <= goal


def vm_in(files):
    """The ratios measured on the real-kernel VM, {comparison: (ratio there, None)}, and under
    "__note__" why there are none when a program said so."""
    out = {}
    for path in files:
        with open(path) as f:
            data = json.load(f)
        for name, value in data.get("vm_ratios", {}).items():
            out[name] = (value, None)
        if data.get("vm_note"):
            out["__note__"] = data["vm_note"]
    return out


# Lines of the agent's log per frame (Android log and, switched on, the mirror each).
LOG_LINES = {"frame_rtt_version": 11, "frame_rtt_unknown": 7}


def pixels_of(screen):
    """480x854x32 -> 409920."""
    w, h = screen.split("x")[:2]
    return int(w) * int(h)


def host_notes(medians, missed):
    """What bounds a missed comparison, from this run's own numbers."""
    notes = []
    ours, anchor = medians.get("server_rtt_version/ours"), medians.get("server_rtt_version/anchor")
    goal = dict(COMPARISONS).get("server_rtt_version")
    if ours and anchor and ours / anchor > goal:
        notes.append("server_rtt_version: the server's part of a command (a connection made and "
                     "accepted, the client's credentials checked, the request and the answer as "
                     "JSON lines) is %s beside the agent's whole round trip of %s, which the goal "
                     "allows it once more" % (human(ours - anchor), human(anchor)))
    if "growth_flip" in missed:
        pan = medians.get("pan/ours")
        for name in FLIP_GROWTH:
            ours, anchor = medians.get(name + "/ours"), medians.get(name + "/anchor")
            if not (ours and anchor) or ours <= FLIP_GROWTH_GOAL * anchor:
                continue
            notes.append("growth_flip at %s: a frame this small stays in the caches, where the "
                         "flip is memcpy of the same bytes itself followed by the pan%s: %s "
                         "against memcpy's %s" % (
                             name.split("_")[1], " (%s this run)" % human(pan) if pan else "",
                             human(ours), human(anchor)))
    startup = medians.get("startup/ours")
    to_main, verdicts = medians.get("startup_part/to_main"), medians.get("startup_part/verdicts")
    if "startup" in missed and startup and to_main and verdicts:
        notes.append("startup: of its %s, the program's start as far as its main (its process made "
                     "and its libraries loaded: factorymenu without a root, which stops at its "
                     "first check) takes %s, and the stored verdicts' load (the database opened, "
                     "every item's verdict read, each read opening it) %s; the rest "
                     "(the display's start with its glyph index, the input devices, the first "
                     "frames drawn, and the watch that sees them) takes the other %s, beside the "
                     "anchor's %s for a C program that maps the framebuffer and exits" % (
                         human(startup), human(to_main), human(verdicts),
                         human(startup - to_main - verdicts),
                         human(medians.get("startup/anchor", 0))))
    if "growth_text" in missed:
        text, copy = [], []
        for name in FLIP_GROWTH:
            size = name.split("_")[1].rsplit("x", 1)[0]
            t, m = medians.get("growth_text/" + size), medians.get(name + "/anchor")
            if t and m:
                text.append("%s %.3f" % (size, t / pixels_of(size)))
                copy.append(m / pixels_of(size))
        if len(copy) == len(FLIP_GROWTH):
            notes.append("growth_text: a pixel of a screen of text costs %s ns, and of memcpy of a "
                         "frame's bytes (the flips' anchors, in the same run) %s ns: memcpy itself "
                         "costs up to %.2f times as much a pixel at one size as at another" % (
                             ", ".join(text), ", ".join("%.3f" % c for c in copy),
                             max(copy) / min(copy)))
    line = medians.get("log_line/ours")
    for name, count in LOG_LINES.items():
        ours, anchor = medians.get(name + "/ours"), medians.get(name + "/anchor")
        bare = medians.get(name + "_bare/anchor")
        goal = dict(COMPARISONS).get(name)
        if name not in missed or not (ours and anchor and goal):
            continue
        text = ("%s: beside an anchor that answers the same frame and writes the same %d lines "
                "to the same kind of files (%d writes), the agent spends %s more, where the goal "
                "leaves %s" % (name, count, 2 * count, human(ours - anchor),
                               human((goal - 1) * anchor)))
        if bare:
            text += "; the lines themselves take %s of the anchor's %s (its bare answer: %s)" % (
                human(anchor - bare), human(anchor), human(bare))
        if line:
            text += "; one of the agent's lines, formatting and both writes, takes %s" % human(line)
        notes.append(text)
    return notes


def write_results(args, rows, flip_growth, growth_rows, pan, startup, missed, failures, notes,
                  memory, vm, medians):
    out = []
    out.append("# Benchmark results (last run of bench/run)\n")
    out.append("Machine: %s." % machine_line())
    if args.load_before:
        out.append("Load average before the run: %s." % args.load_before)
    out.append("Medians of %s repetitions, ours and anchor interleaved in the same process run; "
               "ratio = ours / anchor, lower is better.\n" % (args.repetitions or "several"))
    out.append("| comparison | ours | anchor | ratio | goal | |")
    out.append("|---|---|---|---|---|---|")
    for name, ours, anchor, ratio, goal in rows:
        if name in TIME_GOALS:
            goal_cell = "ours under %s" % human(TIME_GOALS[name])
        elif goal:
            goal_cell = "<= %.2f" % goal
        elif name in FORMER_GOALS:
            goal_cell = "report (was <= %.2f)" % FORMER_GOALS[name]
        else:
            goal_cell = "report"
        judged = goal is not None or name in TIME_GOALS
        verdict = "" if ratio is None or not judged else (
            "MISSED" if name in missed else "ok")
        out.append("| %s | %s | %s | %s | %s | %s |" % (
            name, human(ours) if ours else "-", human(anchor) if anchor else "-",
            "%.2f" % ratio if ratio is not None else "-", goal_cell, verdict))
    out.append("")
    out.append("Growth with the screen size: a flip against memcpy of the same bytes at each size "
               "(goal: at most %.2f at every size); fill and a screen of text per pixel at "
               "480 x 854, 720 x 1280, 1080 x 1920 (goal: the largest within %d %% of the "
               "smallest):\n" % (FLIP_GROWTH_GOAL, round((GROWTH_GOAL - 1) * 100)))
    out.append("| work | at each size | worst | |")
    out.append("|---|---|---|---|")
    if flip_growth:
        worst = max(r for _, r in flip_growth)
        out.append("| growth_flip | %s | %.2f | %s |" % (
            ", ".join("%s %.2f of memcpy" % (size, r) for size, r in flip_growth), worst,
            "MISSED" if "growth_flip" in missed else "ok"))
    for what, per_pixel, spread in growth_rows:
        out.append("| %s | %s | %.2f | %s |" % (
            what, ", ".join("%s %.3f ns/px" % (s, c) for s, c in per_pixel), spread,
            "ok" if spread <= GROWTH_GOAL else "MISSED"))
    out.append("")
    if startup:
        out.append("Start-up: %s from process start to the first presented root menu frame "
                   "(goal: under %s)." % (human(startup), human(TIME_GOALS["startup"])))
    if pan:
        out.append("One pan of the display (part of every flip; in a host build a store into the "
                   "mapped yoffset file): %s." % human(pan))
    if memory:
        out.append("\nMemory:\n")
        for name, kb, what in memory:
            goal = MEMORY_GOALS.get(name)
            out.append("- %s: %.0f KiB (%s)%s" % (
                name, kb, what, "; goal: under %.0f KiB, %s" % (
                    goal, "MISSED" if name in missed else "ok") if goal else ", reported"))
    out.extend(vm_lines(vm, medians))
    if notes:
        out.append("\nWhat bounds the comparisons that miss their goals (this run's numbers):\n")
        out.extend("- " + n for n in notes)
    out.append(METHOD)
    if missed:
        out.append("\nMissed: %s." % ", ".join(missed))
    for e in failures:
        out.append("\nError: %s" % e)
    out.append("")
    with open(args.results, "w") as f:
        f.write("\n".join(out))


def vm_lines(vm, medians):
    """The real-kernel VM's flip and fill ratios beside the host's (information, no goal)."""
    out = ["\nOn the real-kernel ARM VM (the handset build's flip and fills, bench/vm_screen.sh, "
           "in the emulated guest; information, no goal):\n"]
    vm = dict(vm)
    note = vm.pop("__note__", None)
    if not vm:
        out.append("- not measured: %s" % (note or "bench/vm_screen.sh was not part of this run"))
        return out
    out.append("| comparison | VM ratio | host ratio |")
    out.append("|---|---|---|")
    for name, (ratio, _) in sorted(vm.items()):
        ours, anchor = medians.get(name + "/ours"), medians.get(name + "/anchor")
        out.append("| %s | %.2f | %s |" % (
            name, ratio, "%.2f" % (ours / anchor) if ours and anchor else "-"))
    return out


METHOD = """
How it is measured (bench/*_bench.cpp):

- Each program runs our operation and its anchor in one process, every repetition of every
  benchmark in random order (Google Benchmark's interleaving), on a throw-away handset root.
  Roots live on a memory file system, as a handset's framebuffer and log buffer do; the
  verdict database lives on the disk, as on the product-information partition.
- flip: fb_flip (copy into the framebuffer half, with streaming stores above 4 MiB, then the
  pan) against memcpy of the same bytes into a shared mapping of a file of the same size; at
  480x854, 720x1280 and 1080x1920 that is also growth_flip.
- fill: fb_fill_rect against pixman_image_fill_rectangles (OVER, opaque colour) into the same
  back buffer. glyph and line: fb_draw_text, lookup included, against pixman OVER of a solid
  colour through the same glyphs' A8 masks, one composite per glyph.
- font_expand: the run-length expansion into never-touched memory against memset of 7,616,525
  bytes of never-touched memory.
- frame_rtt: the station's link and the real testagent (serve loop, dispatch, handler, Android
  log and mirror file on) against a plain process on the same link that answers the same frame
  with the same bytes and writes the lines the agent wrote for such a frame, one write each, to
  a log file and a mirror file on the same file system (bench/anchors/frame_log_anchor.c);
  frame_rtt_*_bare: the same round trip against a plain process that only answers, over a local
  stream socket.
- verdict: eng_sql_factorytest_set (an update) and eng_sql_factorytest_get with their log lines
  against sqlite3_open, the same statement through sqlite3_exec, sqlite3_close.
- server_rtt: a version command through `station serve` (a connection to the handset's own
  socket, the request and its answer as JSON lines, answered by the handset's thread) to the
  real agent whose link it holds, as `station --server PATH` sends it, against the same frame
  over the station's own link to another agent; both agents with their mirror files on.
- station_scale (bench/station_scale.sh, release programs, medians of its own repetitions):
  one `station serve` testing 100 served simulated handsets at once with station/plans/full.json,
  from the start of their agents to the end of the last run, every run checked complete and
  passed, against the same server testing one handset.
- startup: factorymenu on a served default handset with an existing database, from process
  start to the first presented frame equal to the root menu, against a C program that opens
  and maps the framebuffer file and exits; judged by its own time. Beside it, to say what
  bounds it: factorymenu without a root, which stops at its first check in main, and the
  stored verdicts' load of its start-up (test_init), timed in the benchmark's own process.
- VM (bench/vm_screen.sh): the handset build's bench/vm/screen_vm_bench in the real-kernel
  ARM virtual machine (sim/vm, one boot): fb_flip on the kernel's own framebuffer (the copy
  into its other half and the pan) against memcpy into a shared mapping of a file in memory,
  and the two fills against pixman, as above; medians of nine rounds, the sides taking turns.
  Its JSON carries "vm_ratios", or a "vm_note" saying why there are none. The processor is
  emulated, so the figures are information only.
"""


if __name__ == "__main__":
    sys.exit(main())
