#!/usr/bin/env bash
# The figures of the SQLite module beside SQLite itself: a table of N
# records (default 1,000,000) with a tag on NAME, opened as a virtual table
# in the sqlite3 shell (.load zeltix_sqlite), and SELECT count(*) ... WHERE
# name = 'X' there, then the same query on a plain SQLite table with an
# index on name (the same rows, written by zeltix export --format sqlite).
# Each query runs REPEAT times in one sqlite3 process; the script prints
# sqlite3's .timer lines (real, user, sys seconds) and the best real time
# of each.
#
#   bench/sqlite_seek.sh BUILD_DIR [N] [REPEAT]
#
# BUILD_DIR is a build without sanitizers (build/release): the sqlite3 shell
# is not built with them.  The work goes to a scratch directory, removed
# afterwards.
set -euo pipefail
build=$(cd "${1:?usage: bench/sqlite_seek.sh BUILD_DIR [N] [REPEAT]}" && pwd)
n=${2:-1000000}
repeat=${3:-20}
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed (Debian: sqlite3)" >&2; exit 1; }
[ -x "$build/zeltix" ] && [ -f "$build/zeltix_sqlite.so" ] || { echo "$build has no zeltix and zeltix_sqlite.so" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "building people.dbf: $n records, NAME C(20) with a tag, AGE N(3)"
awk -v n="$n" 'BEGIN { print "NAME,AGE"; srand(18); for (i = 1; i <= n; i++) printf "NAME%07d,%d\n", int(rand() * n), i % 100 }' > people.csv
# one record holds the name asked for
echo "X,42" >> people.csv
start=$(date +%s.%N)
"$build/zeltix" -c "CREATE people (NAME C(20), AGE N(3)); USE people; APPEND FROM people.csv; INDEX ON NAME TAG NAME"
echo "  built in $(echo "$(date +%s.%N) - $start" | bc) s"
start=$(date +%s.%N)
"$build/zeltix" export people --format sqlite --out plain.db
echo "  exported to plain.db in $(echo "$(date +%s.%N) - $start" | bc) s"

query="SELECT count(*) FROM people WHERE name = 'X';"
run() {  # $1: label, $2: the setup lines
  {
    printf '%s\n' "$2"
    echo "EXPLAIN QUERY PLAN $query"
    echo ".timer on"
    for _ in $(seq "$repeat"); do echo "$query"; done
  } | sqlite3 2>&1 > "$work/out.txt" || true
  local plan best
  plan=$(grep -E 'SCAN|SEARCH' "$work/out.txt" | head -1 | sed 's/^[|` -]*//')
  best=$(grep '^Run Time' "$work/out.txt" | awk '{print $4}' | sort -g | head -1)
  echo "$1"
  echo "  plan: $plan"
  echo "  answer: $(grep -E '^[0-9]+$' "$work/out.txt" | head -1)"
  echo "  first run: $(grep '^Run Time' "$work/out.txt" | head -1)"
  echo "  best of $repeat: real $best s"
}
run "virtual table over people.dbf (tag NAME)" \
    ".load $build/zeltix_sqlite
CREATE VIRTUAL TABLE people USING zeltix('$work/people.dbf', 'readonly');"
run "plain SQLite table with an index on name" ".open $work/plain.db"
echo "the open and first query of the virtual table, in a fresh sqlite3 process:"
/usr/bin/time -f "  %e s elapsed, %M KB at most" sqlite3 ":memory:" ".load $build/zeltix_sqlite" \
  "CREATE VIRTUAL TABLE people USING zeltix('$work/people.dbf', 'readonly')" "$query" > /dev/null
echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), sqlite3 $(sqlite3 --version | cut -d' ' -f1)"
