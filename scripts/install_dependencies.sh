#!/usr/bin/env bash
# Installs the Debian packages that are missing for the demo or for the tests.
# Safe to run again.
# Usage: scripts/install_dependencies.sh demo|tests|platforms
set -euo pipefail

# The demo builds murmurline (the build configures its tests too) and speaks
# its own audio; the tests also build idbridge over GNUstep with clang, run the
# release on an emulated old CPU, write streams with python3, run page code in
# Chromium (with a font, for the screenshots) and train the spoken-words model
# a few steps (PyTorch, with OpenBLAS: the reference BLAS is 25 times slower);
# the release is also cross-built for 64-bit ARM, whose programs qemu-user runs
# here, and our code for macOS (with the pinned Zig and LLVM's Mach-O tools).
demo_packages=(
  cmake g++ make patch libomp-dev libgtest-dev openssl ca-certificates
  nodejs npm
  espeak-ng sox
)
test_packages=(
  "${demo_packages[@]}"
  clang libgnustep-base-dev libblocksruntime-dev libclang-rt-14-dev
  qemu-user g++-aarch64-linux-gnu llvm-14 file python3 python3-venv
  chromium fonts-dejavu-core
  python3-torch python3-numpy libopenblas0-pthread
)
# Building the binary packages of every target: the cross compilers and qemu
# for 64-bit ARM, LLVM's Mach-O tools for macOS (with the pinned Zig).
platform_packages=(
  cmake g++ make patch libomp-dev openssl ca-certificates nodejs npm
  g++-aarch64-linux-gnu qemu-user llvm-14 file
)
case "${1:-}" in
  demo) packages=("${demo_packages[@]}") ;;
  tests) packages=("${test_packages[@]}") ;;
  platforms) packages=("${platform_packages[@]}") ;;
  *) echo "usage: $0 demo|tests|platforms" >&2; exit 1 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from elsewhere than Debian; a working node and npm are what count.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]+"${missing[@]}"}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "error: these Debian packages are missing: ${missing[*]}" >&2
  echo "install them as root (apt-get install ${missing[*]}), then run this again" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
"${as_root[@]+"${as_root[@]}"}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]+"${as_root[@]}"}" apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
