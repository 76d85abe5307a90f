# The Linux stub's toolchain: static executables against musl, C++ with the
# C library only (no libstdc++, no exceptions, no RTTI), so that the stub
# runs on any x86-64 Linux with nothing installed beside it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_musl_specs /usr/lib/x86_64-linux-musl/musl-gcc.specs)
if(NOT EXISTS ${_musl_specs})
  message(FATAL_ERROR "${_musl_specs} is missing: install musl-tools (scripts/setup-deps.sh)")
endif()

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-specs=${_musl_specs}")
set(CMAKE_CXX_FLAGS_INIT
    "-specs=${_musl_specs} -nostdinc++ -fno-exceptions -fno-rtti -fno-threadsafe-statics")
# The compile flags above (with the specs) go to the link too.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Only musl's headers and libraries, never the host's.
set(CMAKE_FIND_ROOT_PATH /usr/lib/x86_64-linux-musl)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
