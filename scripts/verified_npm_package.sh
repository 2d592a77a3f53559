# Sourced by the scripts that fetch pinned packages through the npm client.

# fetch_verified_npm_package PACKAGE INTEGRITY DIR: fetches PACKAGE (name@version)
# from the registry into DIR, checks the tarball against its pinned sha512
# INTEGRITY and prints the tarball's path; exits on any failure, saying why.
fetch_verified_npm_package() {
  local package=$1 expected=$2 dir=$3 name tarball actual
  if ! name=$(cd "$dir" && npm pack --loglevel=error "$package" 2> "$dir/npm.log"); then
    echo "error: npm could not fetch $package from its registry:" >&2
    cat "$dir/npm.log" >&2
    exit 1
  fi
  tarball="$dir/$(tail -n 1 <<< "$name")"
  actual="sha512-$(openssl dgst -sha512 -binary "$tarball" | openssl base64 -A)"
  if [ "$actual" != "$expected" ]; then
    echo "error: $package does not match its pinned integrity" >&2
    echo "  expected $expected" >&2
    echo "  got      $actual" >&2
    exit 1
  fi
  echo "$tarball"
}
