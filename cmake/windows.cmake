# The Windows build: launcher stub, Windows test programs, Windows unit tests.
enable_language(RC)

set(ONEFILE_COMPANY "Vorlix" CACHE STRING "Company string the launcher expands for {COMPANY}")
set(ONEFILE_VERSION "1.0" CACHE STRING "Version string the launcher expands for {VERSION}")
set(WINE_PREFIX "${CMAKE_BINARY_DIR}/../wineprefix" CACHE PATH "Private Wine prefix for running Windows programs")

include(${CMAKE_CURRENT_LIST_DIR}/zstd.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/pugixml.cmake)

# Windows programs run through Wine in the private prefix.
get_filename_component(_wine_prefix "${WINE_PREFIX}" ABSOLUTE)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/wine-run CONTENT
"#!/bin/sh
# Runs a Windows program of this build under Wine, in the build's own prefix.
export WINEPREFIX='${_wine_prefix}' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
exec wine \"$@\"
" @ONLY)
file(CHMOD ${CMAKE_BINARY_DIR}/wine-run PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

if(MSVC)
  set(onefile_warnings /W4)
else()
  set(onefile_warnings -Wall -Wextra)
endif()
add_compile_definitions(WIN32_LEAN_AND_MEAN UNICODE _UNICODE _WIN32_WINNT=0x0601)

add_subdirectory(format)
add_subdirectory(launcher/common)
add_subdirectory(launcher/windows launcher)
add_subdirectory(tests/launcher/windows tests/launcher)
add_subdirectory(tests/programs)
add_subdirectory(samples/hello)
add_subdirectory(samples/windowed)
add_subdirectory(pack)
add_subdirectory(bench)

# THIRD-PARTY-NOTICES.txt carries zstd's licence as the zstd source compiled
# here states it: a source with another text must not go out with a stale
# notice.
file(READ ${ZSTD_SOURCE_DIR}/LICENSE _zstd_license)
file(READ ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt _notices)
string(FIND "${_notices}" "${_zstd_license}" _license_at)
if(_license_at EQUAL -1)
  message(FATAL_ERROR "THIRD-PARTY-NOTICES.txt does not hold ${ZSTD_SOURCE_DIR}/LICENSE word for word: "
    "copy that file's text into it")
endif()
