#!/usr/bin/env bash
# Runs the stress test longer than CI does:
#   tests/stress/run.sh [SECONDS [WRITERS]]     (defaults: 60 s, 8 writers)
# first the writers alone, then with writers killed and restarted, then as
# many processes with two bags opened in opposite orders (up to 10 s).  The program is taken from
# $ZX_BINARY_DIR, or else from build/release.  Each run prints its summary
# line; the exit status is 0 when none found a fault.
set -uo pipefail
seconds=${1:-60}
writers=${2:-8}
here="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${ZX_BINARY_DIR:-$here/build/release}/zx_stress"
if [ ! -x "$bin" ]; then
  echo "run.sh: $bin is not built (cmake --workflow --preset release)" >&2
  exit 2
fi
status=0
"$bin" run --seconds "$seconds" --writers "$writers" || status=1
"$bin" run --kill --seconds "$seconds" --writers "$writers" || status=1
"$bin" bags --seconds "$(( seconds < 10 ? seconds : 10 ))" --writers "$writers" || status=1
exit $status
