# Functions shared by scripts/test-all and its extra stages. Run from the top folder.
top=${top:-$PWD}
jobs=${jobs:-$(nproc)}
mkdir -p build

# build NAME [cmake options...]: configure and build into build/NAME.
build() {
  local name=$1; shift
  echo "== build $name"
  cmake -S "$top" -B "build/$name" -G Ninja "$@" >"build/$name.log" 2>&1 ||
    { cat "build/$name.log"; return 1; }
  ninja -C "build/$name" >>"build/$name.log" 2>&1 || { tail -n 80 "build/$name.log"; return 1; }
}

# run_tests NAME [ctest options...]: run the tests of build/NAME; fails when none ran.
run_tests() {
  local name=$1; shift
  echo "== test $name"
  local log="build/$name/ctest.log"
  set +e
  ctest --test-dir "build/$name" -j "$jobs" --output-on-failure --timeout 300 "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  set -e
  if grep -q "No tests were found" "$log" || ! grep -q "tests passed" "$log"; then
    echo "test-all: no test ran in $name" >&2
    return 1
  fi
  return "$rc"
}


# run_shuffled NAME: every test program of build/NAME, each split into shards; a shard runs its
# tests in one process in a random order, so a test that only passes in a fresh process or
# after another test shows. The seed is printed (TEST_SHUFFLE_SEED=N repeats an order).
run_shuffled() {
  local name=$1
  local seed=${TEST_SHUFFLE_SEED:-$((RANDOM % 10000 + 1))}
  local shards=${TEST_SHARDS:-8}
  local out="build/$name/shuffled"
  echo "== test $name (shuffled, seed $seed, $shards shards a program)"
  rm -rf "$out" && mkdir -p "$out"
  local programs=() p i
  for p in "build/$name"/tests/*_tests; do [[ -x $p ]] && programs+=("$p"); done
  if [[ ${#programs[@]} -eq 0 ]]; then
    echo "test-all: no test program in build/$name" >&2
    return 1
  fi
  # One line "PROGRAM SHARD" a shard; xargs adds them to the fixed words of the shard's script.
  for p in "${programs[@]}"; do
    for ((i = 0; i < shards; i++)); do echo "$p $i"; done
  done | xargs -P "$((jobs * 2))" -L 1 bash -c '
    out=$1 shards=$2 seed=$3 program=$4 shard=$5
    log="$out/$(basename "$program").$shard.log"
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard timeout 900 "$program" \
      --gtest_shuffle --gtest_random_seed="$seed" >"$log" 2>&1 ||
      echo "$log" >>"$out/failed"' run-shard "$out" "$shards" "$seed" || true
  local ran
  ran=$(cat "$out"/*.log | awk '/^\[  PASSED  \] [0-9]+ test/ { n += $4 } END { print n + 0 }')
  if [[ -s "$out/failed" ]]; then
    local log
    while read -r log; do
      echo "---- $log"
      grep -E '^\[  FAILED  \]|Failure$|^.*: error' "$log" | head -n 40
      tail -n 5 "$log"
    done <"$out/failed"
    echo "test-all: shuffled tests failed in $name (TEST_SHUFFLE_SEED=$seed repeats the order)" >&2
    return 1
  fi
  if [[ $ran -eq 0 ]]; then
    echo "test-all: no test ran in $name" >&2
    return 1
  fi
  echo "$ran tests passed in a shuffled order"
}
