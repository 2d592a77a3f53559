#!/usr/bin/env bash
# Builds the portable release (every x86-64 CPU variant of ggml's backend,
# loaded at run time), installs it into a fresh prefix, and checks that the
# installed program gives, on an x86-64 CPU without AVX (Nehalem, through
# qemu-user), the same events as natively.
# Usage: scripts/test_release_install.sh RELEASE_BUILD_DIR TOOLS_DIR
# (TOOLS_DIR: a build's tools folder, for make_test_model). Exit 77: cannot run here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/build_jobs.sh"
jobs=$(build_jobs)
source "$root/scripts/short_stream.sh"
release_build=$1
tools=$2

if [ "$(uname -m)" != x86_64 ] || ! command -v qemu-x86_64 >/dev/null; then
  echo "needs an x86-64 machine with qemu-user"
  exit 77
fi

echo "building the portable release in $release_build (all CPU variants: a few minutes the first time)"
"$root/scripts/configure_build.sh" "$release_build" -DMURMURLINE_PORTABLE=ON -DBUILD_SIGNIN=OFF -DBUILD_BENCHMARKS=OFF
cmake --build "$release_build" -j"$jobs" --target murmurline >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$release_build" --prefix "$work/prefix" >/dev/null
make_short_stream "$tools/make_test_model" "$work"

program=("$work/prefix/bin/murmurline" -m "$work/model.bin" -t 2 --step 1000 --length 3000)
"${program[@]}" < "$work/frames" > "$work/native" 2> "$work/native.log"
# Worker thread settings of its own keep the program from starting itself again,
# which under qemu-user would run natively, out of the emulated CPU.
GOMP_SPINCOUNT=3000 OMP_THREAD_LIMIT=2 qemu-x86_64 -cpu Nehalem "${program[@]}" < "$work/frames" > "$work/old-cpu" 2> "$work/old-cpu.log" || {
  echo "the installed program failed on the old CPU (status $?):"; tail -5 "$work/old-cpu.log"; exit 1; }

grep -o 'loaded CPU backend from .*' "$work/old-cpu.log"
if ! grep -q 'libggml-cpu-\(x64\|sse42\)' "$work/old-cpu.log"; then
  echo "the old CPU did not get a backend it can run"; exit 1
fi
expect_same_events "$work/native" "$work/old-cpu" "the native CPU and the old one"
echo "same $(wc -l < "$work/native") events natively and on Nehalem"
