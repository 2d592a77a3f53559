#!/usr/bin/env bash
# Fetches the pinned whisper.cpp source tree through the npm client, verifies the
# package against the integrity value committed here, and unpacks only the
# whisper.cpp folder into third_party/whisper.cpp. Safe to run again.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/verified_npm_package.sh"
package="nodejs-whisper@0.3.1"
# sha512 integrity of the package tarball; a different tarball is refused.
expected="sha512-ceoilUVraRuR5FnNyXpGQT2auAR48Oc3AQBEmkXnVpSn9iN6yVRzQBFCqVTGWbk6Wdi95NhvwXNzFvuR7erLWw=="
dest="$root/third_party/whisper.cpp"
stamp="$dest/.fetched-from"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$package $expected" ]; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tarball=$(fetch_verified_npm_package "$package" "$expected" "$work")

mkdir -p "$work/unpacked"
tar -xzf "$tarball" -C "$work/unpacked" package/cpp/whisper.cpp
rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
mv "$work/unpacked/package/cpp/whisper.cpp" "$dest"
echo "$package $expected" > "$stamp"
echo "whisper.cpp unpacked into $dest"
