#!/usr/bin/env bash
# Builds the fuzz configuration and runs every fuzz target for MINUTES each.
#
#   fuzz/run.sh [--parallel] MINUTES [TARGET ...]
#
# Targets (fuzz/<target>_fuzz.cpp; all when none is named) run one after
# another, or all at once with --parallel, each as one process at low
# priority (nice 10) with 2 GB of memory at most.  Each target's working
# corpus is build/fuzz/work/<target>, started from fuzz/corpus/<target>;
# its log is build/fuzz/logs/<target>.log.  A target stops at the first
# fault it finds; the input is copied to fuzz/regressions/<target>/ as
# candidate-<kind>-<hash>, where fuzz_replay_test replays it from then on:
# mend the fault, give the file a name that says what it found, commit it.
# At the end one line per target tells its time, executions, coverage and
# findings.  ZX_FUZZ_BUILD names another build directory.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZX_FUZZ_BUILD:-$root/build/fuzz}

parallel=0
if [[ ${1:-} == --parallel ]]; then
  parallel=1
  shift
fi
if [[ $# -lt 1 || ! $1 =~ ^[0-9]+([.][0-9]+)?$ ]]; then
  echo "usage: fuzz/run.sh [--parallel] MINUTES [TARGET ...]" >&2
  exit 2
fi
seconds=$(awk -v m="$1" 'BEGIN { s = int(m * 60); print s < 1 ? 1 : s }')
shift

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for src in "$root"/fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    targets+=("${name%_fuzz}")
  done
fi
for t in "${targets[@]}"; do
  [[ -f $root/fuzz/${t}_fuzz.cpp ]] || { echo "fuzz/run.sh: no fuzz/${t}_fuzz.cpp" >&2; exit 2; }
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZX_FUZZ=ON -DZX_SANITIZE=ON -DZX_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
nice -n 10 cmake --build "$build" --target ZELTIX "${targets[@]/%/_fuzz}"

mkdir -p "$build/logs"

run_one() {
  local t=$1 work=$build/work/$1 artifacts=$build/artifacts/$1/
  local flags=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 -print_final_stats=1
               -artifact_prefix="$artifacts")
  [[ -f $root/fuzz/$t.dict ]] && flags+=(-dict="$root/fuzz/$t.dict")
  [[ $t == dbf ]] && flags+=(-max_len=16384)  # the table seeds run to 9 KB
  mkdir -p "$work" "$artifacts"
  cp -n "$root"/fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
  local began=$(date +%s)
  nice -n 10 "$build/${t}_fuzz" "${flags[@]}" "$work" >"$build/logs/$t.log" 2>&1 || true
  echo $(( $(date +%s) - began )) >"$build/logs/$t.seconds"
}

start=$(date +%s)
if [[ $parallel -eq 1 ]]; then
  for t in "${targets[@]}"; do run_one "$t" & done
  wait
else
  for t in "${targets[@]}"; do run_one "$t"; done
fi

status=0
printf '%-8s %8s %12s %8s %8s  %s\n' target seconds executions cov corpus findings
for t in "${targets[@]}"; do
  log=$build/logs/$t.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  corpus=$(find "$build/work/$t" -type f | wc -l)
  ran=$(cat "$build/logs/$t.seconds")
  finds=()
  for a in "$build/artifacts/$t"/*; do
    [[ -f $a && $(stat -c %Y "$a") -ge $start ]] || continue  # found by this run
    kind=$(basename "$a" | cut -d- -f1)
    dest=$root/fuzz/regressions/$t/candidate-$kind-$(sha1sum "$a" | cut -c1-12)
    mkdir -p "$(dirname "$dest")"
    cp "$a" "$dest"
    finds+=("${dest#"$root"/}")
    status=1
  done
  printf '%-8s %8s %12s %8s %8s  %s\n' "$t" "$ran" "${execs:-?}" "${cov:-?}" "$corpus" \
    "${finds[*]:-none}"
done
exit $status
