# The host build: the packer, the sample packed with it, and the programs
# the Linux stub's tests pack.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
# The packer reads and writes application manifests with pugixml, linked
# from the archive libpugixml-dev ships, so that the Linux tools need no
# shared library beyond libzstd1 (README, Release bundles).
pkg_check_modules(PUGIXML REQUIRED pugixml)
find_library(PUGIXML_ARCHIVE NAMES libpugixml.a HINTS ${PUGIXML_LIBRARY_DIRS})
if(NOT PUGIXML_ARCHIVE)
  message(FATAL_ERROR "libpugixml.a not found: run scripts/setup-deps.sh (libpugixml-dev)")
endif()
add_library(pugixml_static STATIC IMPORTED)
set_target_properties(pugixml_static PROPERTIES IMPORTED_LOCATION ${PUGIXML_ARCHIVE}
  INTERFACE_INCLUDE_DIRECTORIES "${PUGIXML_INCLUDE_DIRS}")
set(onefile_warnings -Wall -Wextra)

add_subdirectory(format)
add_subdirectory(launcher/common)
add_subdirectory(pack)
add_subdirectory(tests/format)
add_subdirectory(tests/pack)
add_subdirectory(tests/programs/linux)
add_subdirectory(tests/launcher/linux)
add_subdirectory(tests/launcher/common)
if(WINDOWS_BUILD_DIR)
  include(samples/hello/package.cmake)
  include(samples/windowed/package.cmake)
endif()
