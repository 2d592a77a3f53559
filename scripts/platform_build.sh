# Sourced by the scripts that build a target's release in build-platform/TARGET:
# one configuration for them all, so that they share its folder.

# configure_platform_build ROOT TARGET BUILD_DIR: the portable release for
# TARGET (cmake/toolchains/TARGET.cmake), without tests or idbridge.
configure_platform_build() {
  # whisper.cpp asks git for its commit; its tree is no checkout, and git says so.
  cmake -S "$1" -B "$3" -DCMAKE_TOOLCHAIN_FILE="$1/cmake/toolchains/$2.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DMURMURLINE_PORTABLE=ON -DBUILD_TESTS=OFF -DBUILD_SIGNIN=OFF > /dev/null 2> >(grep -v '^fatal: not a git repository' >&2)
}
