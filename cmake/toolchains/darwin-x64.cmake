# macOS 11 or later on x86_64, cross-built with the pinned Zig (scripts/fetch_zig.sh)
# and LLVM's Mach-O tools; what both macOS targets share is in darwin_common.cmake.
set(darwin_target darwin-x64)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include("${CMAKE_CURRENT_LIST_DIR}/darwin_common.cmake")
