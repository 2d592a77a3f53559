#!/usr/bin/env bash
# Builds murmurline against whisper.cpp installed into a plain prefix by the
# library's own install rules (-DWHISPER_FROM_PACKAGE=ON), installs it, and
# checks that it gives the same events as the program built from source.
# Usage: scripts/test_whisper_package.sh WORK_DIR BUILD_DIR
# (BUILD_DIR: a development build, for make_test_model and the program to compare with).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/build_jobs.sh"
jobs=$(build_jobs)
source "$root/scripts/short_stream.sh"
work=$1
build=$2

"$root/scripts/fetch_whisper.sh"
echo "building and installing whisper.cpp as shared libraries in $work (a few minutes the first time)"
cmake -S "$root/third_party/whisper.cpp" -B "$work/whisper" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DWHISPER_BUILD_EXAMPLES=OFF -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_SERVER=OFF -DGGML_CCACHE=OFF \
  > /dev/null 2> >(grep -v '^fatal: not a git repository' >&2)
# The library's own compiler warnings go to a log, not to the reader.
cmake --build "$work/whisper" -j"$jobs" > "$work/whisper-build.log" 2>&1 || {
  tail -20 "$work/whisper-build.log"; exit 1; }
rm -rf "$work/whisper-prefix" "$work/prefix"
cmake --install "$work/whisper" --prefix "$work/whisper-prefix" > /dev/null

cmake -S "$root" -B "$work/murmurline" -DCMAKE_BUILD_TYPE=Release -DWHISPER_FROM_PACKAGE=ON \
  -DCMAKE_PREFIX_PATH="$work/whisper-prefix" -DBUILD_SIGNIN=OFF -DBUILD_BENCHMARKS=OFF > /dev/null
cmake --build "$work/murmurline" -j"$jobs" --target murmurline > /dev/null
cmake --install "$work/murmurline" --prefix "$work/prefix" > /dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
make_short_stream "$build/tools/make_test_model" "$scratch"

arguments=(-m "$scratch/model.bin" --step 1000 --length 3000)
"$build/transcriber/murmurline" "${arguments[@]}" < "$scratch/frames" > "$scratch/from-source" 2> /dev/null
env -u LD_LIBRARY_PATH "$work/prefix/bin/murmurline" "${arguments[@]}" < "$scratch/frames" > "$scratch/from-package" \
  2> "$scratch/from-package.log" || { echo "the installed program failed (status $?):"; tail -5 "$scratch/from-package.log"; exit 1; }
expect_same_events "$scratch/from-source" "$scratch/from-package" \
  "the program built from source and the one built against the package"
echo "same $(wc -l < "$scratch/from-package") events from the program built against the installed library"
