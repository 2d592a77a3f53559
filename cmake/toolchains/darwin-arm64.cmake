# macOS 11 or later on arm64, cross-built with the pinned Zig (scripts/fetch_zig.sh)
# and LLVM's Mach-O tools. Zig has no OpenMP and none of Apple's frameworks:
# the library runs on ggml's own threads, without Metal or Accelerate.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
# A cache entry: CMake's own empty one, made after this file is read, would hide a plain variable.
set(CMAKE_OSX_ARCHITECTURES arm64 CACHE STRING "" FORCE)
set(CMAKE_OSX_DEPLOYMENT_TARGET 11.0 CACHE STRING "Oldest macOS the build runs on")
set(CMAKE_C_COMPILER "${CMAKE_CURRENT_LIST_DIR}/zig/darwin-arm64-cc")
set(CMAKE_CXX_COMPILER "${CMAKE_CURRENT_LIST_DIR}/zig/darwin-arm64-c++")
include("${CMAKE_CURRENT_LIST_DIR}/darwin_common.cmake")
