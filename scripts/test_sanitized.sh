#!/usr/bin/env bash
# Every test again with AddressSanitizer and UndefinedBehaviorSanitizer, leak
# checking on: murmurline's code built with g++ (whisper.cpp uninstrumented),
# idbridge with clang (node starts on clang's runtime for its tests).
# murmurline runs here on ggml's own thread pool, as the macOS packages do, so
# that the pool's code runs every test too; the first run covers OpenMP.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

BUILD_DIR=build-asan scripts/test.sh -DBUILD_SIGNIN=OFF -DBUILD_BENCHMARKS=OFF -DSANITIZE=ON -DMURMURLINE_OPENMP=OFF
BUILD_DIR=build-asan-signin scripts/test.sh -DBUILD_TRANSCRIBER=OFF -DBUILD_BENCHMARKS=OFF -DSANITIZE=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
