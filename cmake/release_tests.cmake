# The release's builds tested: the portable release installed on an old CPU,
# cross-built for 64-bit ARM, our code compiled for macOS, whisper.cpp from a
# plain install prefix, and this machine's binary package. Their builds live in
# folders at the top, shared by every build of the tests.

# The installed portable release on an old CPU. Its build is shared by every
# build of the tests (one folder at the top, not the release's own), so it is
# compiled once.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND NOT FUZZ)
  add_test(NAME ReleaseInstall.RunsOnAnOldCpuAsNatively
           COMMAND "${PROJECT_SOURCE_DIR}/scripts/test_release_install.sh" "${PROJECT_SOURCE_DIR}/build-test-release"
                   "$<TARGET_FILE_DIR:make_test_model>")
  set_tests_properties(ReleaseInstall.RunsOnAnOldCpuAsNatively PROPERTIES TIMEOUT 2400 SKIP_RETURN_CODE 77
                       FIXTURES_SETUP portable_release)
endif()

# The portable release cross-built for Linux on 64-bit ARM (in a folder at the
# top, which scripts/build_platform_packages.sh shares), run under qemu-user.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND NOT FUZZ AND NOT SANITIZE)
  add_test(NAME CrossBuild.LinuxArm64GivesTheSameEventsUnderQemu
           COMMAND "${PROJECT_SOURCE_DIR}/scripts/test_arm64_release.sh" "${PROJECT_SOURCE_DIR}/build-platform/linux-arm64"
                   "$<TARGET_FILE:murmurline>" "$<TARGET_FILE_DIR:make_test_model>")
  set_tests_properties(CrossBuild.LinuxArm64GivesTheSameEventsUnderQemu PROPERTIES TIMEOUT 2400 SKIP_RETURN_CODE 77)
endif()

# Our own code compiled for both macOS targets with the pinned Zig: what keeps
# the macOS build honest here (the whole release is scripts/build_platform_packages.sh).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT FUZZ AND NOT SANITIZE)
  add_test(NAME CrossBuild.MacOSCompilesOurCode COMMAND "${PROJECT_SOURCE_DIR}/scripts/test_darwin_compile.sh")
  set_tests_properties(CrossBuild.MacOSCompilesOurCode PROPERTIES TIMEOUT 1800 SKIP_RETURN_CODE 77)
endif()

# Built against whisper.cpp installed by its own rules into a plain prefix; like
# the release, its builds live in one folder at the top.
if(NOT WHISPER_FROM_PACKAGE AND NOT FUZZ)
  add_test(NAME WhisperPackage.BuildsAgainstAPlainInstallPrefix
           COMMAND "${PROJECT_SOURCE_DIR}/scripts/test_whisper_package.sh" "${PROJECT_SOURCE_DIR}/build-whisper-package"
                   "${CMAKE_BINARY_DIR}")
  set_tests_properties(WhisperPackage.BuildsAgainstAPlainInstallPrefix PROPERTIES TIMEOUT 2400)
endif()

# This machine's binary package, made from the portable release that the
# release test builds (once per machine, in build-test-release).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT SANITIZE)
  add_node_tests(PlatformPackage.InstallsOfflineAndRunsOnItsOwnLibraries TIMEOUT 600
                 FILES "${PROJECT_SOURCE_DIR}/clients/node/test/release/platform_package.test.js"
                 ENVIRONMENT "MURMURLINE_BUILD_DIR=${CMAKE_BINARY_DIR}"
                             "RELEASE_BUILD_DIR=${PROJECT_SOURCE_DIR}/build-test-release"
                 FIXTURES_REQUIRED portable_release)
endif()
