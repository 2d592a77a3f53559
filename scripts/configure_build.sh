#!/usr/bin/env bash
# Installs what is missing and configures a build folder, for the tests and the
# demo alike (one build: whisper.cpp is compiled once).
# Usage: scripts/configure_build.sh [--demo] BUILD_DIR [extra cmake options]
# --demo installs only what the demo needs, and a folder it configures first
# leaves idbridge out (the tests turn it on).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
purpose=tests
if [ "${1:-}" = --demo ]; then
  purpose=demo
  shift
fi
build_dir=$1
shift

"$root/scripts/install_dependencies.sh" "$purpose"

options=()
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  echo "configuring $build_dir; the first build compiles whisper.cpp too and takes a few minutes"
  [ "$purpose" = tests ] || options=(-DBUILD_SIGNIN=OFF)
fi
# whisper.cpp asks git for its commit; its tree is no checkout, and git says so.
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "${options[@]+"${options[@]}"}" "$@" \
  > /dev/null 2> >(grep -v '^fatal: not a git repository' >&2)
