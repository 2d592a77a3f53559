#!/usr/bin/env bash
# Runs the pinned Zig as a C or C++ compiler for a macOS target:
#   zig_compiler.sh cc|c++ TARGET ARGUMENTS...
# Zig reads -march as a CPU's name; ggml's ARM variants name an architecture
# version with features (-march=armv8.2-a+dotprod), which becomes Zig's
# -mcpu=generic+v8_2a+dotprod.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
zig="$here/../../../third_party/zig/zig"
language=$1
target=$2
shift 2
args=()
for arg in "$@"; do
  if [[ $arg =~ ^-march=armv([0-9]+)\.([0-9]+)-a(\+.*)?$ ]]; then
    cpu="generic+v${BASH_REMATCH[1]}_${BASH_REMATCH[2]}a"
    IFS=+ read -ra features <<< "${BASH_REMATCH[3]#+}"
    for feature in "${features[@]}"; do
      [ -n "$feature" ] || continue
      [ "$feature" = fp16 ] && feature=fullfp16
      if [[ $feature == no* ]]; then cpu+="-${feature#no}"; else cpu+="+$feature"; fi
    done
    args+=("-mcpu=$cpu")
  else
    args+=("$arg")
  fi
done
# Zig's caches live in the build's own folder unless the caller chose others.
export ZIG_GLOBAL_CACHE_DIR="${ZIG_GLOBAL_CACHE_DIR:-$here/../../../third_party/zig-cache}"
exec "$zig" "$language" -target "$target" "${args[@]}"
