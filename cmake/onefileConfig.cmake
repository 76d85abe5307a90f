# find_package(onefile) for projects that pack with onefile: provides
# onefile_add_package() (see OnefilePackage.cmake) and ONEFILE_PACK, the
# onefile-pack installed beside this file.
include("${CMAKE_CURRENT_LIST_DIR}/OnefilePackage.cmake")
get_filename_component(_onefile_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
find_program(ONEFILE_PACK NAMES onefile-pack onefile-pack.exe PATHS "${_onefile_prefix}/bin" NO_DEFAULT_PATH)
if(NOT ONEFILE_PACK)
  set(onefile_FOUND FALSE)
  set(onefile_NOT_FOUND_MESSAGE "no onefile-pack in ${_onefile_prefix}/bin")
endif()
