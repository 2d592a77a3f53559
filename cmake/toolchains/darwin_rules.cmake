# Read after CMake's own rules for Darwin, which it cannot complete off a Mac.
# Modules as dynamic libraries (see darwin_common.cmake):
set(CMAKE_SHARED_MODULE_CREATE_C_FLAGS "-shared -Wl,-headerpad_max_install_names")
set(CMAKE_SHARED_MODULE_CREATE_CXX_FLAGS "-shared -Wl,-headerpad_max_install_names")
# Run paths, which CMake enables only after asking the running system (sw_vers)
# for its version: libraries get @rpath ids, programs the run paths to find them.
set(CMAKE_SHARED_LIBRARY_RUNTIME_C_FLAG "-Wl,-rpath,")
set(CMAKE_SHARED_LIBRARY_RUNTIME_CXX_FLAG "-Wl,-rpath,")
