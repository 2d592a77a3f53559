#!/usr/bin/env bash
# Runs the pinned Zig as a C or C++ compiler for a macOS target:
#   zig_compiler.sh cc|c++ TARGET ARGUMENTS...
# Zig reads -march as a CPU's name. ggml's variants for Apple silicon name an
# architecture version with features instead (-march=armv8.2-a+dotprod); each
# becomes the oldest Apple CPU that has those features (every arm64 Mac is an
# M1 or later), which is also what Zig's clang builds without crashing (it
# fails on the M4 variant's +sme without SVE spelled as features).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
zig="$here/../../../third_party/zig/zig"
language=$1
target=$2
shift 2
args=()
for arg in "$@"; do
  if [[ $target == aarch64-macos* && $arg == -march=armv* ]]; then
    case "$arg" in
      *+sme*) args+=(-mcpu=apple_m4) ;;
      *+i8mm*) args+=(-mcpu=apple_m2) ;;
      *) args+=(-mcpu=apple_m1) ;;
    esac
  else
    args+=("$arg")
  fi
done
# Zig's cache lives beside it, in the checkout, unless the caller chose another.
export ZIG_GLOBAL_CACHE_DIR="${ZIG_GLOBAL_CACHE_DIR:-$here/../../../third_party/zig-cache}"
exec "$zig" "$language" -target "$target" "${args[@]}"
