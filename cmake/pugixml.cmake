# pugixml for the Windows build of the packer (its manifest reader),
# compiled from Debian's source package of the same version as the host's
# libpugixml-dev (scripts/setup-deps.sh unpacks it). The host build links
# that package's archive instead (host.cmake).
set(PUGIXML_SOURCE_DIR "" CACHE PATH "Unpacked Debian pugixml source (holds src/pugixml.cpp)")
if(NOT EXISTS "${PUGIXML_SOURCE_DIR}/src/pugixml.cpp")
  message(FATAL_ERROR "PUGIXML_SOURCE_DIR='${PUGIXML_SOURCE_DIR}' holds no src/pugixml.cpp: run scripts/setup-deps.sh")
endif()
add_library(pugixml_static STATIC ${PUGIXML_SOURCE_DIR}/src/pugixml.cpp)
target_include_directories(pugixml_static PUBLIC ${PUGIXML_SOURCE_DIR}/src)
if(NOT MSVC)
  target_compile_options(pugixml_static PRIVATE -O2 -w)
endif()

# THIRD-PARTY-NOTICES.txt carries pugixml's licence as the source compiled
# here states it, as it does zstd's (windows.cmake).
file(READ ${PUGIXML_SOURCE_DIR}/LICENSE.md _pugixml_license)
file(READ ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt _pugixml_notices)
string(FIND "${_pugixml_notices}" "${_pugixml_license}" _pugixml_license_at)
if(_pugixml_license_at EQUAL -1)
  message(FATAL_ERROR "THIRD-PARTY-NOTICES.txt does not hold ${PUGIXML_SOURCE_DIR}/LICENSE.md word for word: "
    "copy that file's text into it")
endif()
