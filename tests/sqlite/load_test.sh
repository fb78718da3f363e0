#!/usr/bin/env bash
# The loadable extension in the sqlite3 shell: .load zeltix_sqlite, a
# virtual table over a table the zeltix shell made, a query on its tag, an
# UPDATE of the key field, then zeltix check must find the table and its
# index clean and the zeltix shell must seek the new key.
#
#   load_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAILED: $*" >&2; exit 1; }

"$build/zeltix" -c "CREATE people (NAME C(12), AGE N(3), NOTE M); USE people; \
APPEND BLANK; REPLACE NAME WITH 'Ann', AGE WITH 31; APPEND BLANK; REPLACE NAME WITH 'Bob', AGE WITH 47; \
APPEND BLANK; REPLACE NAME WITH 'Cy', AGE WITH 22; INDEX ON NAME TAG NAME; INDEX ON AGE TAG AGE"

out=$(sqlite3 <<SQL
.load $build/zeltix_sqlite
CREATE VIRTUAL TABLE people USING zeltix('people.dbf');
EXPLAIN QUERY PLAN SELECT count(*) FROM people WHERE name = 'Bob';
SELECT count(*) FROM people WHERE name = 'Bob';
UPDATE people SET name = 'Bea', note = 'renamed' WHERE name = 'Bob';
SELECT rowid, name, age, note FROM people ORDER BY name;
SELECT zeltix_check('people');
SQL
)
expected="QUERY PLAN
\`--SCAN people VIRTUAL TABLE INDEX 257:tag NAME (=)
1
1|Ann|31|
2|Bea|47|renamed
3|Cy|22|
ok"
[ "$out" = "$expected" ] || fail "sqlite3 printed:
$out
expected:
$expected"

"$build/zeltix" check people.dbf > check.txt 2>&1 || fail "zeltix check: $(cat check.txt)"
seek=$("$build/zeltix" -c "USE people; SET ORDER TO NAME; SEEK 'Bea'; ? FOUND(), RECNO(), NOTE")
case "$seek" in *".T."*"2"*"renamed"*) ;; *) fail "the shell's SEEK 'Bea' printed: $seek" ;; esac
echo "All steps done"
