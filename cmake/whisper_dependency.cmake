# whisper.cpp (with ggml): by default the pinned source tree that scripts/fetch_whisper.sh
# fetches and verifies, built here as static libraries. A user may point the build at a
# source tree of their own (WHISPER_SOURCE_DIR) or at an installed package (WHISPER_FROM_PACKAGE),
# for instance one built with Metal on macOS.

option(WHISPER_FROM_PACKAGE "Link an installed whisper.cpp package found with find_package" OFF)
set(PINNED_WHISPER_DIR "${PROJECT_SOURCE_DIR}/third_party/whisper.cpp")
set(WHISPER_SOURCE_DIR "${PINNED_WHISPER_DIR}" CACHE PATH "whisper.cpp source tree to build")

if(WHISPER_FROM_PACKAGE)
  # whisper's own package file fails on a plain install prefix (it insists on a
  # bin/ folder and looks for ggml through a variable it never sets): ggml's
  # package file and whisper's header and library are enough.
  find_package(ggml CONFIG REQUIRED)
  find_path(WHISPER_INCLUDE_DIR whisper.h REQUIRED)
  find_library(WHISPER_LIBRARY whisper REQUIRED)
  add_library(whisper UNKNOWN IMPORTED)
  set_target_properties(whisper PROPERTIES
    IMPORTED_LOCATION "${WHISPER_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${WHISPER_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "ggml::ggml;ggml::ggml-base")
  # Shared libraries outside the system's folders are found through the run
  # path, from the build tree and once installed.
  get_filename_component(whisper_library_dir "${WHISPER_LIBRARY}" DIRECTORY)
  if(NOT whisper_library_dir IN_LIST CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES)
    list(APPEND CMAKE_BUILD_RPATH "${whisper_library_dir}")
    list(APPEND CMAKE_INSTALL_RPATH "${whisper_library_dir}")
    if(NOT APPLE)
      # The package's libraries carry no run path to each other; an old-style
      # run path on our programs is searched for their dependencies as well.
      add_link_options(LINKER:--disable-new-dtags)
    endif()
  endif()
  return()
endif()

if(WHISPER_SOURCE_DIR STREQUAL PINNED_WHISPER_DIR)
  execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/fetch_whisper.sh"
                  RESULT_VARIABLE fetch_status)
  if(NOT fetch_status EQUAL 0)
    message(FATAL_ERROR "fetching the pinned whisper.cpp failed")
  endif()
endif()
# A tree inside this project is no git checkout of its own: asked for its commit,
# git would climb up and name this project's. It stops below the project's root.
set(ENV{GIT_CEILING_DIRECTORIES} "${PROJECT_SOURCE_DIR}")
if(NOT EXISTS "${WHISPER_SOURCE_DIR}/include/whisper.h")
  message(FATAL_ERROR "no whisper.cpp source tree at ${WHISPER_SOURCE_DIR}")
endif()

option(MURMURLINE_PORTABLE
  "Build ggml's CPU backend in every x86-64 variant as libraries loaded at run time from beside the program (for release)"
  OFF)
if(MURMURLINE_PORTABLE)
  # One program for every machine of its OS: each variant is compiled for its
  # own instruction set, and at start the best one the CPU runs is loaded.
  set(BUILD_SHARED_LIBS ON CACHE BOOL "" FORCE)
  set(GGML_BACKEND_DL ON CACHE BOOL "" FORCE)
  set(GGML_CPU_ALL_VARIANTS ON CACHE BOOL "" FORCE)
  set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
else()
  # Development: one static program tuned for this machine.
  set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
  set(GGML_BACKEND_DL OFF CACHE BOOL "" FORCE)
  set(GGML_CPU_ALL_VARIANTS OFF CACHE BOOL "" FORCE)
endif()
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
# The library's worker threads: OpenMP's runtime, or ggml's own thread pool
# where the compiler has no OpenMP (Apple's clang, Zig). ggml itself would
# only warn and fall back; here a runtime that was asked for and cannot be had
# stops the configure step, so no build is slower than it says.
option(MURMURLINE_OPENMP "Run the library's worker threads on OpenMP (else on ggml's own thread pool)" ON)
if(MURMURLINE_OPENMP)
  find_package(OpenMP COMPONENTS C CXX)
  if(NOT OpenMP_C_FOUND OR NOT OpenMP_CXX_FOUND)
    message(FATAL_ERROR "MURMURLINE_OPENMP is ON but ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} has no "
                        "OpenMP here (install its runtime, e.g. libomp-dev for clang), or configure with "
                        "-DMURMURLINE_OPENMP=OFF")
  endif()
endif()
set(GGML_OPENMP ${MURMURLINE_OPENMP} CACHE BOOL "" FORCE)
if(APPLE)
  # On macOS ggml's own defaults turn Metal and Accelerate on; keep them on explicitly.
  set(GGML_METAL ON CACHE BOOL "")
  set(GGML_ACCELERATE ON CACHE BOOL "")
  set(GGML_METAL_EMBED_LIBRARY ON CACHE BOOL "")
endif()

set(GGML_CCACHE OFF CACHE BOOL "" FORCE)

add_subdirectory("${WHISPER_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/whisper.cpp" EXCLUDE_FROM_ALL SYSTEM)

# The library's own compiler warnings are its maintainers' business, not a reader's of our build.
foreach(library_target whisper ggml ggml-base ggml-cpu ${GGML_AVAILABLE_BACKENDS})
  if(TARGET ${library_target})
    target_compile_options(${library_target} PRIVATE -w)
  endif()
endforeach()

if(MURMURLINE_PORTABLE)
  # ggml asks for every variant of its list, but a compiler may lack an
  # instruction set of some (GCC before 14 has no SME, which two ARM variants
  # need). Those are built empty, to satisfy ggml's own dependencies, and left
  # out of the install: the program then never sees them.
  set(murmurline_cpu_variants ${GGML_AVAILABLE_BACKENDS})
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64|ARM64")
    include(CheckCCompilerFlag)
    check_c_compiler_flag("-march=armv9.2-a+sme" compiler_has_sme)
    foreach(variant ${GGML_AVAILABLE_BACKENDS})
      if(variant MATCHES "armv9" AND NOT compiler_has_sme)
        message(STATUS "${CMAKE_C_COMPILER_ID} ${CMAKE_C_COMPILER_VERSION} cannot build ${variant} (no SME): left out")
        set_target_properties(${variant} PROPERTIES SOURCES "${PROJECT_SOURCE_DIR}/cmake/left_out_variant.c"
                                                    COMPILE_OPTIONS "" COMPILE_DEFINITIONS "")
        list(REMOVE_ITEM murmurline_cpu_variants ${variant})
      endif()
    endforeach()
  endif()

  # Installed: PREFIX/bin/murmurline with the backends beside it, the shared
  # libraries in PREFIX/lib; each finds the others relative to itself
  # (PORTABLE_ORIGIN: a run path's name for the folder of the binary that holds it).
  if(APPLE)
    set(PORTABLE_ORIGIN "@loader_path")
  else()
    set(PORTABLE_ORIGIN "$ORIGIN")
  endif()
  set_target_properties(whisper ggml ggml-base PROPERTIES INSTALL_RPATH "${PORTABLE_ORIGIN}")
  install(TARGETS whisper ggml ggml-base LIBRARY DESTINATION lib PUBLIC_HEADER DESTINATION include EXCLUDE_FROM_ALL)
  foreach(backend ${murmurline_cpu_variants})
    set_target_properties(${backend} PROPERTIES INSTALL_RPATH "${PORTABLE_ORIGIN}/../lib")
    install(TARGETS ${backend} LIBRARY DESTINATION bin)
  endforeach()
endif()
