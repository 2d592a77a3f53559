# What both macOS targets share (the target's file sets darwin_target and
# CMAKE_SYSTEM_PROCESSOR): Zig compiles and links; LLVM's tools stand in for
# Xcode's (the install step rewrites run paths with the install-name tool).
# Zig has no OpenMP and none of Apple's frameworks: the library runs on ggml's
# own threads, without Metal or Accelerate.
set(CMAKE_SYSTEM_NAME Darwin)
# Darwin 20 is macOS 11.
set(CMAKE_SYSTEM_VERSION 20.0)
# A cache entry: CMake's own empty one, made after this file is read, would hide a plain variable.
set(CMAKE_OSX_ARCHITECTURES ${CMAKE_SYSTEM_PROCESSOR} CACHE STRING "" FORCE)
set(CMAKE_OSX_DEPLOYMENT_TARGET 11.0 CACHE STRING "Oldest macOS the build runs on")
set(CMAKE_C_COMPILER "${CMAKE_CURRENT_LIST_DIR}/zig/${darwin_target}-cc")
set(CMAKE_CXX_COMPILER "${CMAKE_CURRENT_LIST_DIR}/zig/${darwin_target}-c++")
find_program(CMAKE_AR NAMES llvm-ar-14 llvm-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib-14 llvm-ranlib REQUIRED)
find_program(CMAKE_INSTALL_NAME_TOOL NAMES llvm-install-name-tool-14 llvm-install-name-tool REQUIRED)
find_program(CMAKE_OTOOL NAMES llvm-otool-14 llvm-otool)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(GGML_METAL OFF CACHE BOOL "")
set(GGML_ACCELERATE OFF CACHE BOOL "")
set(GGML_BLAS OFF CACHE BOOL "")
set(MURMURLINE_OPENMP OFF CACHE BOOL "")
# Zig links no Mach-O bundles: ggml's CPU variants, loaded with dlopen, are
# made as dynamic libraries instead, which dlopen loads alike.
set(CMAKE_USER_MAKE_RULES_OVERRIDE "${CMAKE_CURRENT_LIST_DIR}/darwin_rules.cmake")
