#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; prints the
# ten slowest tests at the end.
# Usage: scripts/test.sh [extra cmake options]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/build_jobs.sh"
jobs=$(build_jobs)
cd "$root"

build_dir=${BUILD_DIR:-build}
# Sign-in on, also in a folder that the demo configured without it.
scripts/configure_build.sh "$build_dir" -DBUILD_SIGNIN=ON "$@"
cmake --build "$build_dir" -j"$jobs"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" | tee "$log" || status=$?
echo "The ten slowest tests:"
# ctest's result lines: "12/74 Test #12: Name .....   Passed    1.23 sec"
grep -E '^ *[0-9]+/[0-9]+ +Test +#[0-9]+: .* sec$' "$log" |
  awk '{ outcome = $(NF-2); sub(/^[.*]+/, "", outcome); printf "%9.2f s  %s (%s)\n", $(NF-1), $4, outcome }' | sort -rn | head -10 || true
exit "$status"
