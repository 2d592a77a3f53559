# Objective-C with blocks on Linux: clang over Debian's GNUstep base and the gcc
# Objective-C runtime, with libBlocksRuntime.

execute_process(COMMAND gcc -print-file-name=include OUTPUT_VARIABLE GCC_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND gcc -print-file-name=libobjc.so OUTPUT_VARIABLE GCC_LIBOBJC OUTPUT_STRIP_TRAILING_WHITESPACE)
find_path(GNUSTEP_INCLUDE_DIR Foundation/Foundation.h PATHS /usr/include/GNUstep REQUIRED)
find_library(BLOCKS_RUNTIME BlocksRuntime REQUIRED)
find_library(GNUSTEP_BASE gnustep-base REQUIRED)

add_library(gnustep_objc INTERFACE)
target_include_directories(gnustep_objc SYSTEM INTERFACE
  "${CMAKE_CURRENT_LIST_DIR}/../platform/gnustep_compat" "${GNUSTEP_INCLUDE_DIR}" "${GCC_INCLUDE_DIR}")
target_compile_definitions(gnustep_objc INTERFACE GNUSTEP GNUSTEP_BASE_LIBRARY=1 GNU_RUNTIME=1 _NATIVE_OBJC_EXCEPTIONS)
target_compile_options(gnustep_objc INTERFACE
  $<$<COMPILE_LANGUAGE:OBJCXX>:-fobjc-runtime=gcc -fblocks -fconstant-string-class=NSConstantString -fobjc-exceptions>)
# libBlocksRuntime must come before gnustep-base, whose own _Block_copy leaves
# stack blocks uncopied.
target_link_libraries(gnustep_objc INTERFACE -Wl,--no-as-needed "${BLOCKS_RUNTIME}" "${GNUSTEP_BASE}" "${GCC_LIBOBJC}" -pthread)
