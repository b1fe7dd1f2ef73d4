#!/usr/bin/env bash
# One station server testing a line of simulated handsets at once with station/plans/full.json,
# beside the same server testing one handset: the wall time from the start of the agents to the
# end of the last run (ours: 100 handsets; the anchor: one), with every run's results checked
# complete; the server's resident memory per handset served; each simulated handset's own.
#
#   bench/station_scale.sh BUILD OUT.json    (bench/run runs it as the program station_scale)
#
# BUILD holds the release programs (sim/handset-sim, testagent/testagent, station/station).
# OUT.json is written as the benchmark programs write theirs (the medians bench/report.py
# reads), with the memory figures beside them. Settings (environment): BENCH_SCALE_HANDSETS
# (default 100), BENCH_SCALE_REPETITIONS (default 3). The roots go into TMPDIR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
build=$1 out=$2
count=${BENCH_SCALE_HANDSETS:-100}
reps=${BENCH_SCALE_REPETITIONS:-3}
plan=$top/station/plans/full.json
sim=$build/sim/handset-sim agent=$build/testagent/testagent station=$build/station/station
work=$(mktemp -d "${TMPDIR:-/tmp}/station-scale-XXXXXX")

pids=()  # what runs now, for the clean-up of an interrupted run
stop_pids() {  # stop_pids PID...: SIGTERM, then waits for each, and forgets them
  local pid kept=() p
  for pid in "$@"; do kill "$pid" 2>/dev/null || true; done
  for pid in "$@"; do wait "$pid" 2>/dev/null || true; done
  # A reaped process's number may be another's soon: never signalled again.
  for p in "${pids[@]}"; do [[ " $* " == *" $p "* ]] || kept+=("$p"); done
  pids=("${kept[@]}")
}
cleanup() {
  stop_pids "${pids[@]}"
  rm -rf "$work"
}
trap cleanup EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# The machine's processors' time: "BUSY TOTAL" in clock ticks since boot.
cpu_ticks() { awk '$1 == "cpu" { print $2 + $3 + $4 + $7 + $8, $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9 }' /proc/stat; }
kb_of() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }  # kb_of PID VmRSS|VmHWM

# wait_for WHAT SECONDS COMMAND...: runs COMMAND until it succeeds.
wait_for() {
  local what=$1 limit=$2 i; shift 2
  for ((i = 0; i < limit * 20; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  echo "station_scale: no $what within $limit s" >&2
  return 1
}

# The server with no handset at all, for the memory a handset adds: sets empty_kb.
empty_server() {
  "$station" serve --quiet --socket "$work/empty.sock" >"$work/empty.log" 2>&1 &
  local server=$!
  pids+=("$server")
  wait_for "empty station server" 20 "$station" --server "$work/empty.sock" status
  empty_kb=$(kb_of "$server" VmHWM)
  stop_pids "$server"
}

# one_line N REP: N handsets tested at once; sets line_wall (ms), line_hwm (the server's peak,
# KiB), line_sims (the simulated handsets' resident memory together, KiB) and line_busy (how
# busy the machine's processors were meanwhile, in %).
one_line() {
  local n=$1 rep=$2 i
  local dir=$work/line-$n sock=$work/line-$n.sock results=$work/line-$n/runs-$rep
  local sims=() agents=() roots=()
  mkdir -p "$dir"
  for ((i = 1; i <= n; i++)); do
    [[ -d $dir/handset-$i ]] || "$sim" init "$dir/handset-$i" >/dev/null
    "$sim" serve "$dir/handset-$i" --no-web >"$dir/serve-$i.log" 2>&1 &
    sims+=($!)
    roots+=(--root "$dir/handset-$i")
  done
  pids+=("${sims[@]}")
  for ((i = 1; i <= n; i++)); do wait_for "handset-sim serve $i" 30 grep -q '^serving ' "$dir/serve-$i.log"; done
  "$station" serve --quiet --plan "$plan" --results "$results" --socket "$sock" "${roots[@]}" \
    >"$dir/station-$rep.log" 2>&1 &
  local server=$!
  pids+=("$server")
  wait_for "station server" 30 "$station" --server "$sock" status
  local t0 busy0 total0 busy1 total1
  read -r busy0 total0 < <(cpu_ticks)
  t0=$(now_ms)
  for ((i = 1; i <= n; i++)); do
    HANDSET_ROOT=$dir/handset-$i "$agent" >"$dir/agent-$i.log" 2>&1 &
    agents+=($!)
  done
  pids+=("${agents[@]}")
  # A run's files are written whole, each as it ends: the last one ends the line.
  runs_done() { [[ $(find "$results" -maxdepth 1 -name '*.json' | wc -l) -ge $n ]]; }
  wait_for "end of $n runs" 300 runs_done
  local wall=$(($(now_ms) - t0))
  read -r busy1 total1 < <(cpu_ticks)
  line_busy=$((100 * (busy1 - busy0) / (total1 - total0 > 0 ? total1 - total0 : 1)))
  local hwm sims_kb=0 pid
  hwm=$(kb_of "$server" VmHWM)
  for pid in "${sims[@]}"; do sims_kb=$((sims_kb + $(kb_of "$pid" VmRSS))); done
  stop_pids "$server"
  stop_pids "${agents[@]}"
  stop_pids "${sims[@]}"
  python3 - "$results" "$n" <<'EOF' >&2
import glob, json, sys
folder, n = sys.argv[1], int(sys.argv[2])
runs = [json.load(open(f))["runs"][0] for f in glob.glob(folder + "/*.json")]
bad = [r["handset"]["root"] for r in runs
       if r["verdict"] != "passed" or not r["finished"] or r["counts"]["passed"] != r["counts"]["steps"]]
if len(runs) != n or bad:
    sys.exit("station_scale: %d of %d runs, not complete or not passed: %s" % (len(runs), n, bad[:5]))
EOF
  line_wall=$wall line_hwm=$hwm line_sims=$sims_kb line_busy=${line_busy:-0}
}

empty_server
ones=() lines=() hwms=() sims=() busy=()
for ((rep = 1; rep <= reps; rep++)); do
  one_line 1 "$rep"
  ones+=("$line_wall")
  one_line "$count" "$rep"
  lines+=("$line_wall") hwms+=("$line_hwm") sims+=("$line_sims") busy+=("$line_busy")
  echo "station_scale: repetition $rep: 1 handset ${ones[-1]} ms, $count handsets $line_wall ms" >&2
done

python3 - "$out" "$count" "$empty_kb" "$(nproc)" "${ones[*]}" "${lines[*]}" "${hwms[*]}" \
  "${sims[*]}" "${busy[*]}" <<'EOF'
import json, statistics, sys
out, count, empty_kb, cores = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
ones, lines, hwms, sims, busy = ([int(v) for v in a.split()] for a in sys.argv[5:10])
def median(name, values):
    return {"name": name + "_median", "run_name": name, "aggregate_name": "median",
            "real_time": statistics.median(values), "time_unit": "ms", "repetitions": len(values)}
server_per = (max(hwms) - empty_kb) / count
json.dump({
    "context": {"handsets": count, "repetitions": len(ones)},
    "benchmarks": [median("station_scale/ours", lines), median("station_scale/anchor", ones)],
    # Said when the comparison misses its goal: how far the machine was the bound.
    "notes": {"station_scale": "while the %d handsets ran, the %d processors were %d %% busy "
                               "(the median of the repetitions; the line's agents, simulated "
                               "handsets and the server share them, as do other programs: see "
                               "the load average)" % (count, cores, statistics.median(busy))},
    "memory": [
        {"name": "station_server_per_handset", "kb": round(server_per, 1),
         "what": "the server's resident memory (its peak) with %d handsets beyond its own %d KiB, "
                 "per handset" % (count, empty_kb)},
        {"name": "handset_sim_per_handset", "kb": round(statistics.median(sims) / count, 1),
         "what": "each served simulated handset's (handset-sim serve) resident memory"},
    ],
}, open(out, "w"), indent=1)
EOF
