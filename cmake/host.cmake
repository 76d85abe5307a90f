# The host build: the packer.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
set(onefile_warnings -Wall -Wextra)

add_subdirectory(pack)
add_subdirectory(tests/host)
