#!/usr/bin/env bash
# The figures of the SQLite module beside SQLite itself: a table of N
# records (default 1,000,000) with a tag on NAME, opened as a virtual table
# in the sqlite3 shell (.load zeltix_sqlite), and SELECT count(*) ... WHERE
# name = 'X' there, then the same query on a plain SQLite table with an
# index on name (the same rows, written by zeltix export --format sqlite).
# sqlite3's .timer counts milliseconds, so the query also runs LOOPS times
# (default 10000) in one statement, and the script prints the time of one
# from the total.
#
#   [LOOPS=n] bench/sqlite_seek.sh BUILD_DIR [N]
#
# BUILD_DIR is a build without sanitizers (build/release): the sqlite3 shell
# is not built with them.  The work goes to a scratch directory, removed
# afterwards.
set -euo pipefail
build=$(cd "${1:?usage: [LOOPS=n] bench/sqlite_seek.sh BUILD_DIR [N]}" && pwd)
n=${2:-1000000}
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
# The query LOOPS times in one statement: the subquery is correlated with
# the loop's counter (an empty text appended), so SQLite runs it afresh each
# time, a seek each; the total over LOOPS gives the time of one.
loops=${LOOPS:-10000}
loop="WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < $loops)
SELECT sum((SELECT count(*) FROM people WHERE name = 'X' || substr(i, 1, 0))) FROM c;"
run() {  # $1: label, $2: the setup lines
  {
    printf '%s\n' "$2"
    echo "EXPLAIN QUERY PLAN $query"
    echo ".timer on"
    echo "$query"
    echo "$loop"
    echo "SELECT count(*) FROM people WHERE age = 42;"
  } | sqlite3 > "$work/out.txt" 2>&1 || true
  local plan times
  plan=$(grep -E 'SCAN|SEARCH' "$work/out.txt" | head -1 | sed 's/^[|` -]*//')
  mapfile -t times < <(grep '^Run Time' "$work/out.txt" | awk '{print $4}')
  mapfile -t answers < <(grep -E '^[0-9]+$' "$work/out.txt")
  echo "$1"
  echo "  plan: $plan"
  echo "  one query: answer ${answers[0]}, real ${times[0]} s (the shell's timer counts milliseconds)"
  echo "  $loops queries: answer ${answers[1]}, real ${times[1]} s, so $(echo "scale=2; ${times[1]} * 1000000 / $loops" | bc) microseconds a query"
  echo "  for scale, a scan: SELECT count(*) ... WHERE age = 42 (no tag or index on AGE): real ${times[2]} s"
}
run "virtual table over people.dbf (tag NAME)" \
    ".load $build/zeltix_sqlite
CREATE VIRTUAL TABLE people USING zeltix('$work/people.dbf', 'readonly');"
run "plain SQLite table with an index on name" ".open $work/plain.db"
echo "the open and first query of the virtual table, in a fresh sqlite3 process:"
/usr/bin/time -f "  %e s elapsed, %M KB at most" sqlite3 ":memory:" ".load $build/zeltix_sqlite" \
  "CREATE VIRTUAL TABLE people USING zeltix('$work/people.dbf', 'readonly')" "$query" > /dev/null
echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), sqlite3 $(sqlite3 --version | cut -d' ' -f1)"
