#!/usr/bin/env bash
# Runs the whole built suite N times in a row (default 10) while two CPU-bound
# processes keep both cores busy, as on a shared CI machine. Build first
# (scripts/test.sh); BUILD_DIR picks the build (default build).
# Usage: scripts/test_under_load.sh [N]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-build}
runs=${1:-10}

nice -n 10 sh -c 'while :; do :; done' &
hog1=$!
nice -n 10 sh -c 'while :; do :; done' &
hog2=$!
trap 'kill $hog1 $hog2' EXIT

failed=0
for i in $(seq 1 "$runs"); do
  start=$(date +%s)
  log="$root/$build_dir/loaded-run-$i.log"
  if ctest --test-dir "$root/$build_dir" -j2 --output-on-failure >"$log" 2>&1; then status=passed; else status=FAILED; failed=1; fi
  echo "run $i: $status in $(($(date +%s) - start)) s ($(grep -E 'tests passed' "$log"))"
done
exit $failed
