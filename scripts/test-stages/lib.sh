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

