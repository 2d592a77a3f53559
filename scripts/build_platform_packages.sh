#!/usr/bin/env bash
# Builds murmurline's portable release for each target, each in a folder of its
# own (build-platform/TARGET), and packs it into OUT_DIR as the client's binary
# package for that target (@murmurline/TARGET). Prints the tarballs.
# Usage: scripts/build_platform_packages.sh OUT_DIR [TARGET...]
# Targets: linux-x64 linux-arm64 darwin-x64 darwin-arm64; by default every one
# this machine can build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
all_targets=(linux-x64 linux-arm64 darwin-x64 darwin-arm64)

usage() { echo "usage: $0 OUT_DIR [TARGET...]   (targets: ${all_targets[*]})" >&2; exit 1; }
[ $# -ge 1 ] && [[ $1 != -* ]] || usage
out_dir=$1
shift

host_target() {
  case "$(uname -s)-$(uname -m)" in
    Linux-x86_64) echo linux-x64 ;;
    Linux-aarch64) echo linux-arm64 ;;
    Darwin-x86_64) echo darwin-x64 ;;
    Darwin-arm64) echo darwin-arm64 ;;
    *) echo unknown ;;
  esac
}
host=$(host_target)

# Cross builds are not set up yet: a target other than this machine's is
# named, and refused, rather than skipped in silence.
buildable() { [ "$1" = "$host" ]; }

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for target in "${all_targets[@]}"; do
    if buildable "$target"; then targets+=("$target"); else echo "not building $target: this machine cannot build it yet"; fi
  done
fi
for target in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $target "* ]] || { echo "unknown target: $target" >&2; usage; }
  buildable "$target" || { echo "cannot build $target on this machine ($host) yet" >&2; exit 1; }
done

mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
for target in "${targets[@]}"; do
  build_dir="$root/build-platform/$target"
  start=$(date +%s)
  echo "building $target in $build_dir (every CPU variant: several minutes the first time)"
  "$root/scripts/configure_build.sh" --demo "$build_dir" -DMURMURLINE_PORTABLE=ON -DBUILD_SIGNIN=OFF -DBUILD_BENCHMARKS=OFF
  cmake --build "$build_dir" -j"$(nproc)" --target murmurline > /dev/null
  prefix=$(mktemp -d)
  trap 'rm -rf "$prefix"' EXIT
  cmake --install "$build_dir" --prefix "$prefix" > /dev/null
  node "$root/clients/node/scripts/pack_platform.js" "$prefix" "$out_dir"
  rm -rf "$prefix"
  trap - EXIT
  echo "$target: built and packed in $(( $(date +%s) - start )) s"
done
