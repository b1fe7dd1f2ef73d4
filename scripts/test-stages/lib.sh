# Functions shared by scripts/test-all and its extra stages. Run from the top folder.
top=${top:-$PWD}
jobs=${jobs:-$(nproc)}
mkdir -p build

# build NAME [cmake options...]: configure and build into build/NAME. A test program's files
# are compiled sixteen at a time (TESTS_UNITY_BATCH in CMakeLists.txt): the tests then build in
# about a quarter of the time.
build() {
  local name=$1; shift
  echo "== build $name"
  cmake -S "$top" -B "build/$name" -G Ninja -DTESTS_UNITY_BATCH="${TESTS_UNITY_BATCH:-16}" "$@" \
    >"build/$name.log" 2>&1 ||
    { cat "build/$name.log"; return 1; }
  ninja -C "build/$name" >>"build/$name.log" 2>&1 || { tail -n 80 "build/$name.log"; return 1; }
}

# browser_setup NAME TARGET...: what a browser test needs: Debian's chromium, Node.js and the
# npm packages of tests/browser (Playwright's library only; it downloads no browser), and the
# programs it runs built into build/debug, the plain debug build that scripts/test-all has just
# made (so this adds no second build of the same sources). The log goes to build/NAME.log.
browser_setup() {
  local name=$1; shift
  scripts/install-deps --browser
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    echo "$name: installing Node.js and npm"
    local sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
      nodejs npm >/dev/null
  fi
  local log=build/$name.log
  echo "== build $name (programs of build/debug)"
  cmake -S "$top" -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug >"$log" 2>&1 ||
    { cat "$log"; return 1; }
  ninja -C build/debug "$@" >>"$log" 2>&1 || { tail -n 80 "$log"; return 1; }
  echo "== npm packages of tests/browser"
  (
    cd tests/browser
    export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
    if [[ -f package-lock.json ]]; then
      npm ci --no-audit --no-fund --loglevel=error
    else
      npm install --no-audit --no-fund --loglevel=error
    fi
  ) >>"$log" 2>&1 || { tail -n 40 "$log"; return 1; }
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
