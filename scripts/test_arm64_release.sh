#!/usr/bin/env bash
# Builds murmurline for Linux on 64-bit ARM with Debian's cross compilers,
# installs it into a fresh prefix, and checks that under qemu-user it gives the
# same events as the x86-64 program, on the oldest ARM CPU it supports
# (Cortex-A53, ARMv8.0, the baseline variant) and on qemu's newest; and that its
# binary package needs nothing outside it but the C and C++ runtimes.
# Usage: scripts/test_arm64_release.sh ARM64_BUILD_DIR X64_MURMURLINE TOOLS_DIR
# Exit 77: cannot run here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/build_jobs.sh"
jobs=$(build_jobs)
source "$root/scripts/platform_build.sh"
source "$root/scripts/short_stream.sh"
build=$1
x64_program=$2
tools=$3

if ! command -v aarch64-linux-gnu-g++ >/dev/null || ! command -v qemu-aarch64 >/dev/null; then
  echo "needs g++-aarch64-linux-gnu and qemu-user"
  exit 77
fi

echo "building the portable release for linux-arm64 in $build (every CPU variant GCC builds: a few minutes the first time)"
configure_platform_build "$root" linux-arm64 "$build"
cmake --build "$build" -j"$jobs" --target murmurline > /dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > /dev/null
# What ships: the binary package, packed from the install and unpacked as npm would.
tarball=$(node "$root/clients/node/scripts/pack_platform.js" "$work/prefix" "$work/out" --target linux-arm64)
mkdir "$work/installed"
tar -xzf "$tarball" -C "$work/installed" --strip-components=1
program="$work/installed/bin/murmurline"
file "$program" | grep -q 'ARM aarch64' || { echo "not an arm64 program:"; file "$program"; exit 1; }

# Every file of the package finds its libraries in the package, but the
# system's (clients/node/scripts/system_libraries.js), as the target's loader resolves them.
outside=0
for listed in $(node -e "console.log(require('$work/installed/package.json').murmurline.files.join(' '))"); do
  while read -r name arrow found _; do
    [ "$arrow" = "=>" ] || continue
    node "$root/clients/node/scripts/system_libraries.js" linux "$name" && continue
    if [[ $found != "$work/installed/"* ]]; then echo "$listed: $name => $found"; outside=1; fi
  done < <(qemu-aarch64 -L /usr/aarch64-linux-gnu /usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1 --list "$work/installed/$listed")
done
[ $outside -eq 0 ] || { echo "the package needs libraries from outside it"; exit 1; }
echo "every file of $(basename "$tarball") resolves its libraries inside it"
make_short_stream "$tools/make_test_model" "$work"

# One worker thread: under qemu-user an arm64 program's OpenMP threads stall
# each other (two of them never finish a pass); the threads are the same code
# as on x86-64, which the other tests run with several.
args=(-m "$work/model.bin" -t 1 --step 1000 --length 3000)
"$x64_program" "${args[@]}" < "$work/frames" > "$work/x64" 2> "$work/x64.log"
for cpu in cortex-a53 max; do
  # Worker thread settings of its own keep the program from starting itself
  # again, which qemu-user would run without the CPU asked for.
  GOMP_SPINCOUNT=3000 OMP_THREAD_LIMIT=1 timeout 600 qemu-aarch64 -L /usr/aarch64-linux-gnu -cpu "$cpu" "$program" \
    "${args[@]}" < "$work/frames" > "$work/$cpu" 2> "$work/$cpu.log" || {
    echo "the arm64 program failed on $cpu (status $?):"; tail -5 "$work/$cpu.log"; exit 1; }
  grep -o 'loaded CPU backend from .*' "$work/$cpu.log" || true
  expect_same_events "$work/x64" "$work/$cpu" "x86-64 and arm64 ($cpu)"
  echo "same $(wc -l < "$work/x64") events on x86-64 and on arm64 ($cpu)"
done
grep -q 'libggml-cpu-armv8.0_1' "$work/cortex-a53.log" || { echo "Cortex-A53 did not get the ARMv8.0 variant"; exit 1; }
if grep -q 'libggml-cpu-armv8.0_1' "$work/max.log"; then echo "qemu's newest CPU got the ARMv8.0 variant"; exit 1; fi
