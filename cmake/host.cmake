# The host build: the packer, the sample packed with it, and the programs
# the Linux stub's tests pack.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
# The packer reads and writes application manifests with pugixml.
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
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
