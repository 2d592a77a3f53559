#!/usr/bin/env bash
# Builds murmurline's portable release for each target, each in a folder of its
# own (build-platform/TARGET, with the target's toolchain file in
# cmake/toolchains/), and packs it into OUT_DIR as the client's binary package
# for that target (@murmurline/TARGET). Installs the cross tools it needs:
# Debian's cross compilers and qemu-user for linux-arm64, the pinned Zig from
# the npm registry and LLVM's Mach-O tools for macOS.
# Usage: scripts/build_platform_packages.sh OUT_DIR [TARGET...]
# Targets: linux-x64 linux-arm64 darwin-x64 darwin-arm64 (all by default).
# JOBS=N runs N compilers at once (default: one per core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/build_jobs.sh"
jobs=$(build_jobs)
source "$root/scripts/platform_build.sh"
all_targets=(linux-x64 linux-arm64 darwin-x64 darwin-arm64)

usage() { echo "usage: $0 OUT_DIR [TARGET...]   (targets: ${all_targets[*]})" >&2; exit 1; }
[ $# -ge 1 ] && [[ $1 != -* ]] || usage
out_dir=$1
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
for target in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $target "* ]] || { echo "unknown target: $target" >&2; usage; }
done
# The cross tools are Debian's and Zig's for Linux on x86-64.
if [ "$(uname -s)-$(uname -m)" != Linux-x86_64 ]; then
  echo "builds on Linux on x86-64 (Debian); on a Mac, see RELEASING.md" >&2
  exit 1
fi

"$root/scripts/install_dependencies.sh" platforms
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
summary=()
for target in "${targets[@]}"; do
  case "$target" in darwin-*) "$root/scripts/fetch_zig.sh" > /dev/null ;; esac
  build_dir="$root/build-platform/$target"
  start=$(date +%s)
  echo "building $target in $build_dir (every CPU variant: several minutes the first time)"
  configure_platform_build "$root" "$target" "$build_dir"
  cmake --build "$build_dir" -j"$jobs" --target murmurline > /dev/null
  prefix=$(mktemp -d)
  cmake --install "$build_dir" --prefix "$prefix" > /dev/null
  tarball=$(node "$root/clients/node/scripts/pack_platform.js" "$prefix" "$out_dir" --target "$target") || { rm -rf "$prefix"; exit 1; }
  rm -rf "$prefix"
  case "$target" in
    darwin-*)
      # No Mac here to load it: inspect what the Mac would load.
      unpacked=$(mktemp -d)
      tar -xzf "$tarball" -C "$unpacked" --strip-components=1
      "$root/scripts/check_macho_package.sh" "$unpacked" "$target" || { rm -rf "$unpacked"; exit 1; }
      rm -rf "$unpacked"
      ;;
  esac
  echo "$tarball"
  summary+=("$target: $(( $(date +%s) - start )) s, $(du -k "$tarball" | cut -f1) KiB packed")
done
printf '%s\n' "${summary[@]}"
