#!/usr/bin/env bash
# Packs a release into OUT_DIR and checks it: the client, idbridge (with the
# macOS prebuild that a Mac built), the binary packages and the model package
# (@murmurline/model-spoken-words), then each tarball
# as the registry and a user would get it (tools/node/check_release.js).
# Usage: scripts/pack_release.sh OUT_DIR [--without-darwin-prebuild]
#          [--idbridge-prebuilds DIR] [--platform-packages DIR]
#   --idbridge-prebuilds DIR  idbridge's prebuilds/ folder as the Mac made it
#                             (darwin-x64+arm64/idbridge.napi.node, THIRD_PARTY_NOTICES)
#   --platform-packages DIR   take the binary packages (*.tgz) from DIR instead of
#                             building those this machine can build
#   --without-darwin-prebuild a local build: idbridge is packed without the macOS
#                             prebuild (not for publishing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: $0 OUT_DIR [--without-darwin-prebuild] [--idbridge-prebuilds DIR] [--platform-packages DIR]" >&2
  exit 1
}
[ $# -ge 1 ] && [[ $1 != -* ]] || usage
out_dir=$1
shift
without_darwin_prebuild=false
prebuilds=
platform_packages=
while [ $# -gt 0 ]; do
  case "$1" in
    --without-darwin-prebuild) without_darwin_prebuild=true; shift ;;
    --idbridge-prebuilds) [ $# -ge 2 ] || usage; prebuilds=$(cd "$2" && pwd); shift 2 ;;
    --platform-packages) [ $# -ge 2 ] || usage; platform_packages=$(cd "$2" && pwd); shift 2 ;;
    *) usage ;;
  esac
done

darwin_prebuild=darwin-x64+arm64/idbridge.napi.node
if [ -z "$prebuilds" ] || [ ! -f "$prebuilds/$darwin_prebuild" ]; then
  if ! $without_darwin_prebuild; then
    echo "no macOS prebuild of idbridge (${prebuilds:-no --idbridge-prebuilds}/$darwin_prebuild): a release needs the one" \
      "the Mac workflow builds; pass --without-darwin-prebuild for a local build" >&2
    exit 1
  fi
fi

mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
if [ -n "$(ls -A "$out_dir")" ]; then
  echo "$out_dir is not empty: a release is packed into a folder of its own" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== binary packages"
if [ -n "$platform_packages" ]; then
  shopt -s nullglob
  given=("$platform_packages"/*.tgz)
  shopt -u nullglob
  [ ${#given[@]} -gt 0 ] || { echo "no *.tgz in $platform_packages" >&2; exit 1; }
  cp -- "${given[@]}" "$out_dir/"
else
  "$root/scripts/build_platform_packages.sh" "$out_dir"
fi

echo "== murmurline-client"
npm pack --silent --pack-destination "$out_dir" "$root/clients/node" > /dev/null

echo "== model packages"
node "$root/clients/node/scripts/pack_model.js" spoken-words "$out_dir" > /dev/null

echo "== idbridge"
# The package's files as npm packs them, with the prebuilds added.
mkdir "$work/idbridge"
source_tarball=$(npm pack --silent --pack-destination "$work" "$root/signin" | tail -n 1)
tar -xzf "$work/$source_tarball" -C "$work/idbridge" --strip-components=1
if [ -n "$prebuilds" ]; then
  cp -R -- "$prebuilds" "$work/idbridge/prebuilds"
fi
npm pack --silent --pack-destination "$out_dir" "$work/idbridge" > /dev/null
if [ ! -f "$work/idbridge/prebuilds/$darwin_prebuild" ]; then
  echo "idbridge packed WITHOUT the macOS prebuild (--without-darwin-prebuild): a local build, not one to publish"
fi

echo "== checking"
check_flags=()
$without_darwin_prebuild && check_flags+=(--without-darwin-prebuild)
node "$root/tools/node/check_release.js" "${check_flags[@]+"${check_flags[@]}"}" "$out_dir"/*.tgz
ls -l "$out_dir"
