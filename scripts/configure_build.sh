#!/usr/bin/env bash
# Installs what is missing and configures a build folder, for the tests and the
# demo alike (one build: whisper.cpp is compiled once).
# Usage: scripts/configure_build.sh BUILD_DIR [extra cmake options]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$1
shift

"$root/scripts/install_dependencies.sh"

# node-addon-api for idbridge, unless what is installed already is what the lock file pins
# (npm ci would rewrite the headers and force a rebuild of the addon every time).
signin="$root/signin"
if ! node -e '
  const read = (f) => { try { return JSON.parse(require("fs").readFileSync(f, "utf8")).packages; } catch { return null; } };
  const [locked, installed] = process.argv.slice(1).map(read);
  if (!locked || !installed) process.exit(1);
  delete locked[""];
  process.exit(JSON.stringify(locked) === JSON.stringify(installed) ? 0 : 1);' \
    "$signin/package-lock.json" "$signin/node_modules/.package-lock.json"; then
  (cd "$signin" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  echo "configuring $build_dir; the first build compiles whisper.cpp too and takes a few minutes"
fi
# whisper.cpp asks git for its commit; its tree is no checkout, and git says so.
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "$@" \
  > /dev/null 2> >(grep -v '^fatal: not a git repository' >&2)
