# The aarch64 Linux stub's toolchain: Debian's cross compiler
# (gcc-aarch64-linux-gnu, g++-aarch64-linux-gnu) against Debian's musl for
# arm64 (musl-dev:arm64 through multiarch, which puts its headers in
# /usr/include/aarch64-linux-musl and its libraries and specs file in
# /usr/lib/aarch64-linux-musl). As for x86-64: a static executable, C++ with
# the C library only, so that no dynamic interpreter is named.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(_musl_specs /usr/lib/aarch64-linux-musl/musl-gcc.specs)
if(NOT EXISTS ${_musl_specs})
  message(FATAL_ERROR "${_musl_specs} is missing: install musl-dev:arm64 (scripts/setup-deps.sh)")
endif()

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_C_FLAGS_INIT "-specs=${_musl_specs}")
set(CMAKE_CXX_FLAGS_INIT
    "-specs=${_musl_specs} -nostdinc++ -fno-exceptions -fno-rtti -fno-threadsafe-statics")
# The compile flags above (with the specs) go to the link too.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Only musl's headers and libraries, never the cross compiler's glibc.
set(CMAKE_FIND_ROOT_PATH /usr/lib/aarch64-linux-musl)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
