#!/usr/bin/env bash
# A fuzz campaign (not part of CI): builds every fuzz target optimised, with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs each for the given seconds (default 600), as many at once as the
# machine has cores, and prints runs, coverage and findings per target.
#
#   scripts/fuzz.sh [--fast] [seconds] [target...]
#
# --fast fuzzes with coverage alone (in build-fuzz-fast): several times the runs of the sanitized build,
# but blind to memory errors that do not crash. So afterwards every input a target kept runs once more
# in the sanitized build, and each one that fails there is a finding too.
#
# Grown corpora, findings and logs stay outside the repository, in $TLK_FUZZ_WORK (default
# ~/.cache/tlkit-fuzz). After each run the inputs that reach code the seed corpus does not are
# minimized into $TLK_FUZZ_WORK/additions/<target>: copy them into fuzz/corpus/<target> to keep them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
sanitize=ON
default_build="$root/build-fuzz"
replay_build=""
if [ "${1:-}" = "--fast" ]; then
  sanitize=OFF
  default_build="$root/build-fuzz-fast"
  replay_build="$root/build-fuzz"
  shift
fi
seconds="${1:-600}"
[ $# -gt 0 ] && shift
work="${TLK_FUZZ_WORK:-$HOME/.cache/tlkit-fuzz}"
build="${TLK_FUZZ_BUILD_DIR:-$default_build}"
jobs="${TLK_FUZZ_JOBS:-$(nproc)}"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(sed -n 's/^tlk_fuzzer(\([a-z0-9_]*\) .*/\1/p' "$root/fuzz/CMakeLists.txt")
fi

"$root/scripts/setup.sh"
build_fuzzers() {
  cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DTLK_BUILD_FUZZERS=ON -DTLK_SANITIZE="$2" -DTLK_BUILD_TESTS=OFF -DTLK_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$1" --target "${targets[@]}"
}
build_fuzzers "$build" "$sanitize"
[ -z "$replay_build" ] || build_fuzzers "$replay_build" ON

mkdir -p "$work/logs"
# Findings of earlier campaigns stay; the table counts this one's.
started="$work/logs/.started"
touch "$started"
# The text stack's process-lifetime caches are not findings (the same list as CI's).
export LSAN_OPTIONS="suppressions=$root/.ci/lsan.supp:print_suppressions=0"
run_target() {
  local target="$1" seconds="$2"
  local corpus="$work/corpus/$target" findings="$work/findings/$target/" additions="$work/additions/$target"
  mkdir -p "$corpus" "$findings"
  # Keep going after a finding, so one crash does not end a target's whole run.
  "$build/fuzz/$target" "$corpus" "$root/fuzz/corpus/$target" -max_total_time="$seconds" \
    -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -artifact_prefix="$findings" \
    -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 >"$work/logs/$target.log" 2>&1 || true
  if [ -n "$replay_build" ]; then
    # libFuzzer stops at the first input that fails; it names the finding after the input's SHA-1, as
    # it names corpus files, so that input leaves the corpus and the rest run again.
    : >"$work/logs/$target.replay.log"
    while ! "$replay_build/fuzz/$target" -runs=0 -timeout=20 -rss_limit_mb=2048 -artifact_prefix="$findings" \
      "$corpus" >>"$work/logs/$target.replay.log" 2>&1; do
      failed=$(ls -t "$findings" | head -1)
      [ -n "$failed" ] && [ -f "$corpus/${failed#*-}" ] || break
      rm "$corpus/${failed#*-}"
    done
  fi
  rm -rf "$additions" && mkdir -p "$additions"
  cp "$root/fuzz/corpus/$target"/* "$additions"/
  # Merged on edges, not hit counts: an input earns its place by reaching code the seeds do not.
  "$build/fuzz/$target" -merge=1 -use_counters=0 "$additions" "$corpus" >"$work/logs/$target.merge.log" 2>&1 || true
  for seed in "$root/fuzz/corpus/$target"/*; do rm -f "$additions/$(basename "$seed")"; done
}
export -f run_target
export build replay_build work root

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target {} '"$seconds"

printf '%-24s %12s %10s %8s %8s %9s %9s\n' target runs runs/s cov ft findings additions
for target in "${targets[@]}"; do
  log="$work/logs/$target.log"
  # The last progress line: "#<runs>: cov: <edges> ft: <features> ...".
  runs=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
  runs=${runs:-0}
  last=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
  cov=$(echo "$last" | awk '{print $2}')
  ft=$(echo "$last" | awk '{print $4}')
  found=$(find "$work/findings/$target" -type f -newer "$started" | wc -l)
  added=$(find "$work/additions/$target" -type f | wc -l)
  printf '%-24s %12s %10s %8s %8s %9s %9s\n' "$target" "$runs" "$((runs / seconds))" "${cov:-?}" "${ft:-?}" \
    "$found" "$added"
done
