# SPDX-License-Identifier: BSD-2-Clause
# Shared by the whole-process bench scripts (sourced, not run). Set `build`
# (the build folder, relative to the repository's root) first. Goes to the
# repository's root, builds mpaenc there ($mpaenc), makes a temporary folder
# ($tmp, removed at exit), and times commands (best_of).
cd "$(dirname "${BASH_SOURCE[0]}")/.."
runs=${MPAENC_BENCH_RUNS:-3}
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target mpaenc_cli >/dev/null
mpaenc="$build/tools/mpaenc"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

now() { date +%s.%N; }

# Runs "$@" $runs times and sets `best` to the shortest wall time in seconds.
# A function bench_before, where the script defines one, runs untimed before
# each run.
best_of() {
  local start end t
  best=""
  for _ in $(seq "$runs"); do
    if declare -F bench_before >/dev/null; then bench_before; fi
    start=$(now)
    "$@"
    end=$(now)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
}
