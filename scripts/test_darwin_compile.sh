#!/usr/bin/env bash
# Compiles our own code (murmurline's core and the host tools' audio code) for
# both macOS targets with the pinned Zig, in the folders where
# scripts/build_platform_packages.sh builds their releases, and checks what it
# made: the cheap half of the macOS build, kept alive on every test run.
# Usage: scripts/test_darwin_compile.sh
# Exit 77: cannot run here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/build_jobs.sh"
jobs=$(build_jobs)
source "$root/scripts/platform_build.sh"
if [ "$(uname -s)-$(uname -m)" != Linux-x86_64 ] || ! command -v llvm-ar-14 >/dev/null; then
  echo "needs Linux on x86-64 with llvm-14"
  exit 77
fi
"$root/scripts/fetch_zig.sh" > /dev/null

for target in darwin-x64 darwin-arm64; do
  build="$root/build-platform/$target"
  start=$(date +%s)
  configure_platform_build "$root" "$target" "$build"
  cmake --build "$build" -j"$jobs" --target transcriber_core host_audio > /dev/null
  arch=$([ $target = darwin-x64 ] && echo x86_64 || echo arm64)
  objects=$(find "$build/transcriber/CMakeFiles/transcriber_core.dir" "$build/tools/CMakeFiles/host_audio.dir" -name '*.o')
  [ -n "$objects" ] || { echo "$target: no objects"; exit 1; }
  for object in $objects; do
    file -b "$object" | grep -q "^Mach-O 64-bit $arch object" || { echo "$object: $(file -b "$object")"; exit 1; }
  done
  echo "$target: $(wc -w <<< "$objects") of our files compiled as $arch Mach-O objects in $(( $(date +%s) - start )) s"
done
