# The host build packs the sample application (built by the Windows build)
# with the CMake helper, the way a project that uses onefile would: the
# folder is filled by build steps listed in DEPENDS, then packed.
include(${PROJECT_SOURCE_DIR}/cmake/OnefilePackage.cmake)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(_sample ${CMAKE_BINARY_DIR}/sample)
set(_hello ${WINDOWS_BUILD_DIR}/samples/hello/hello.exe)
add_custom_command(OUTPUT ${_sample}/app/hello.exe ${_sample}/app/data/greeting.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${_hello} ${_sample}/app/hello.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/data/greeting.txt ${_sample}/app/data/greeting.txt
  DEPENDS ${_hello} ${CMAKE_CURRENT_LIST_DIR}/data/greeting.txt
  VERBATIM)
set(_make_splash ${PROJECT_SOURCE_DIR}/scripts/make_splash.py)
add_custom_command(OUTPUT ${_sample}/splash.png ${_sample}/hello.ico
  COMMAND ${Python3_EXECUTABLE} ${_make_splash} ${_sample}/splash.png 480 240
  COMMAND ${Python3_EXECUTABLE} ${_make_splash} --icon ${_sample}/hello.ico
  DEPENDS ${_make_splash}
  VERBATIM)

onefile_add_package(sample_package
  OUTPUT ${_sample}/hello-packed.exe
  FOLDER ${_sample}/app
  PROGRAM hello.exe
  SPLASH ${_sample}/splash.png
  ICON ${_sample}/hello.ico
  COMPANY "Vorlix"
  PRODUCT "Onefile sample"
  DESCRIPTION "Sample packed application"
  VERSION 1.0.0.0
  STUB ${WINDOWS_BUILD_DIR}/launcher/launcher.exe
  DEPENDS ${_sample}/app/hello.exe ${_sample}/app/data/greeting.txt)
