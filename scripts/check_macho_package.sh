#!/usr/bin/env bash
# Inspects an unpacked macOS binary package as a Mac would load it, with LLVM's
# Mach-O tools: every binary of it for the target's architecture and macOS 11,
# loading nothing from outside the package but the system's C and C++
# libraries (clients/node/scripts/system_libraries.js), its libraries known by @rpath ids, and a run path that leads from
# bin/ to lib/.
# Usage: scripts/check_macho_package.sh PACKAGE_DIR darwin-x64|darwin-arm64
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
package=$1
case "$2" in
  darwin-x64) arch=x86_64 ;;
  darwin-arm64) arch=arm64 ;;
  *) echo "usage: $0 PACKAGE_DIR darwin-x64|darwin-arm64" >&2; exit 1 ;;
esac
objdump=$(command -v llvm-objdump-14 || command -v llvm-objdump)
problems=0
problem() { echo "$1"; problems=1; }

files=$(node -e "console.log(require(require('path').resolve(process.argv[1], 'package.json')).murmurline.files.join('\n'))" "$package")
for file in $files; do
  path="$package/$file"
  headers=$("$objdump" --macho --private-headers "$path")
  file -b "$path" | grep -q "^Mach-O 64-bit .*$arch" || problem "$file: not a 64-bit $arch Mach-O file: $(file -b "$path")"
  grep -q "minos 11.0$" <<< "$headers" || problem "$file: not built for macOS 11.0: $(grep -m1 minos <<< "$headers" || echo 'no minos')"
  while read -r library; do
    node "$root/clients/node/scripts/system_libraries.js" darwin "$library" && continue
    case "$library" in
      @rpath/*) [ -f "$package/lib/${library#@rpath/}" ] || problem "$file loads $library, which the package lacks" ;;
      *) problem "$file loads $library, from outside the package" ;;
    esac
  # A library's listing starts with its own id (a variant's is the path it was linked at).
  done < <("$objdump" --macho --dylibs-used "$path" | tail -n +2 | awk '{print $1}' | grep -v "\(^\|/\)$(basename "$file")$" || true)
  case "$file" in
    lib/*) grep -A2 "cmd LC_ID_DYLIB" <<< "$headers" | grep -q "name @rpath/$(basename "$file") " ||
             problem "$file: its id is not @rpath/$(basename "$file")" ;;
    bin/*) grep -A2 "cmd LC_RPATH" <<< "$headers" | grep -q "path @loader_path/../lib " ||
             problem "$file: no run path @loader_path/../lib" ;;
  esac
done
[ $problems -eq 0 ] || exit 1
echo "$(wc -w <<< "$files") Mach-O files for $arch, macOS 11.0, loading only the package's libraries and the system's"
