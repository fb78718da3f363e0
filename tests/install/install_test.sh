#!/usr/bin/env bash
# The installed tree, as a program outside the source tree uses it.
#   install_test.sh CMAKE BUILD_DIR CXX VERSION STATIC_DRIVER
# Installs BUILD_DIR into a scratch prefix and moves the prefix (so nothing
# may depend on where it was installed), then checks:
#   - the layout: shell, runtime with its soname links, driver, headers,
#     CMake package, zeltix.pc;
#   - the installed shell: its version, a table with a memo and an index
#     made from another directory, and with the driver module moved away,
#     the error naming every place looked and ZELTIX_DRIVER_PATH, which then
#     finds it;
#   - the Python package, when it is installed, reading that table;
#   - tests/install/app built with find_package(zeltix) and with a Makefile
#     on pkg-config, each run from another directory;
#   - with the driver built in (STATIC_DRIVER ON): no module installed, and
#     the program on zeltix::static runs with the installed tree gone.
# Needs cmake, the compiler, make and pkg-config.
set -euo pipefail
cmake=$1 build=$2 cxx=$3 version=$4 static=$5
app_src=$(cd "$(dirname "$0")/app" && pwd)
case "$static" in ON|on|1|TRUE|true|YES|yes) static=1 ;; *) static=0 ;; esac

work=$(mktemp -d "${TMPDIR:-/tmp}/zeltix-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset ZELTIX_DRIVER_PATH
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# expect NAME WANT GOT
expect() { [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"; }

"$cmake" --install "$build" --prefix "$work/staged" > "$work/install.log"
mv "$work/staged" "$work/prefix"
prefix=$work/prefix

for f in bin/zeltix lib/libzxruntime.so.$version include/zeltix/zeltix.h include/zeltix/export.h \
         lib/cmake/zeltix/zeltixConfig.cmake lib/cmake/zeltix/zeltixConfigVersion.cmake \
         lib/pkgconfig/zeltix.pc; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
expect "libzxruntime.so.${version%%.*}" "libzxruntime.so.$version" "$(readlink "$prefix/lib/libzxruntime.so.${version%%.*}" || true)"
expect "libzxruntime.so" "libzxruntime.so.${version%%.*}" "$(readlink "$prefix/lib/libzxruntime.so" || true)"
if [ $static = 1 ]; then
  [ ! -e "$prefix/lib/zeltix/ZELTIX.rdd" ] || fail "ZELTIX.rdd is installed although the driver is built in"
  [ -f "$prefix/lib/libzxruntime.a" ] || fail "lib/libzxruntime.a is not installed"
else
  [ -f "$prefix/lib/zeltix/ZELTIX.rdd" ] || fail "lib/zeltix/ZELTIX.rdd is not installed"
fi

# The shell, run from a directory of its own.
mkdir "$work/shell" && cd "$work/shell"
out=$("$prefix/bin/zeltix" --version 2>&1 || true)
case "$out" in "zeltix $version"|"zeltix $version "*) ;; *) fail "zeltix --version: expected zeltix $version, got '$out'" ;; esac
expect "shell seek" ".T. 2 memo of b" "$("$prefix/bin/zeltix" -c "CREATE t (NAME C(10), NOTE M); USE t; \
  APPEND BLANK; REPLACE NAME WITH 'a', NOTE WITH 'memo of a'; APPEND BLANK; REPLACE NAME WITH 'b', NOTE WITH 'memo of b'; \
  INDEX ON NAME TAG NAME; SEEK 'b'; ? FOUND(), RECNO(), NOTE" 2>&1 || true)"
if [ $static = 0 ]; then
  mkdir "$work/aside" && mv "$prefix/lib/zeltix/ZELTIX.rdd" "$work/aside/"
  if out=$("$prefix/bin/zeltix" -c "USE t" 2>&1); then fail "USE t without the driver module succeeded: $out"; fi
  for place in "$prefix/bin/ZELTIX.rdd" "$prefix/lib/ZELTIX.rdd" "$prefix/lib/zeltix/ZELTIX.rdd" ZELTIX_DRIVER_PATH; do
    case "$out" in *"$place"*) ;; *) fail "the missing-driver error does not name $place: $out" ;; esac
  done
  expect "USE t with ZELTIX_DRIVER_PATH" "2" "$(ZELTIX_DRIVER_PATH=$work/aside "$prefix/bin/zeltix" -c "USE t; ? RECCOUNT()" 2>&1 || true)"
  mv "$work/aside/ZELTIX.rdd" "$prefix/lib/zeltix/"
fi

# The SQLite extension of the moved tree, loaded by the sqlite3 shell: it
# finds the runtime beside it and the driver where the runtime looks.
if [ -f "$prefix/lib/zeltix_sqlite.so" ] && command -v sqlite3 > /dev/null; then
  [ -f "$prefix/include/zeltix/sqlite.h" ] || fail "include/zeltix/sqlite.h is not installed"
  cd "$work/shell"
  expect "sqlite3 .load" "2|b|memo of b" "$(sqlite3 :memory: ".load $prefix/lib/zeltix_sqlite" \
    "CREATE VIRTUAL TABLE t USING zeltix('t.dbf', 'readonly')" "SELECT rowid, name, note FROM t WHERE name = 'b'" 2>&1 || true)"
fi

# The Python package, when the build has it: imported from the moved
# prefix, on the table the shell made, its index and memo found.
cd "$work/shell"
pydir=$(ls -d "$prefix"/lib*/python3/dist-packages/zeltix 2>/dev/null | head -n 1 || true)
if [ -n "$pydir" ]; then
  expect "python seek" "2 memo of b" "$(PYTHONPATH=$(dirname "$pydir") /usr/bin/python3 -c "
import zeltix
with zeltix.open('t.dbf', order='NAME') as t:
    r = t.seek('b')
    print(r.recno, r.NOTE)" 2>&1 || true)"
fi

want="$version found 3 note of Bob"
# run NAME PROGRAM: runs it from a directory of its own, on a table there.
run() {
  mkdir "$work/run-$1" && cd "$work/run-$1"
  expect "$1" "$want" "$("$2" "$work/run-$1" 2>&1 || true)"
}

# find_package(zeltix 1.0 REQUIRED) and zeltix::zeltix.
if "$cmake" -S "$app_src" -B "$work/cmake-app" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
     -DCMAKE_BUILD_TYPE=Release > "$work/cmake-app.log" 2>&1 &&
   "$cmake" --build "$work/cmake-app" >> "$work/cmake-app.log" 2>&1; then
  run cmake "$work/cmake-app/app"
  if [ $static = 1 ]; then
    # One file: it runs with the installed tree out of reach.
    mv "$prefix" "$work/gone"
    run static "$work/cmake-app/app_static"
    mv "$work/gone" "$prefix"
  fi
else
  cat "$work/cmake-app.log" >&2
  fail "the CMake project on the installed package does not build"
fi

# A Makefile on pkg-config.
mkdir "$work/make-app"
if PKG_CONFIG_PATH="$prefix/lib/pkgconfig" make -s -C "$app_src" -f Makefile OUT="$work/make-app" CXX="$cxx" \
     > "$work/make-app.log" 2>&1; then
  expect "pkg-config --modversion" "$version" "$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --modversion zeltix)"
  run make "$work/make-app/app"
else
  cat "$work/make-app.log" >&2
  fail "the Makefile on zeltix.pc does not build"
fi

if [ $failures -gt 0 ]; then
  echo "install test: $failures failed" >&2
  exit 1
fi
echo "install test: the installed tree works through the CMake package and pkg-config"
