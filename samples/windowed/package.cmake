# The host build packs the windowed sample with the CMake helper's WINDOWED
# flag: the package starts from launcher-windowed.exe and never opens a
# console window. It shows the same splash picture as the hello sample.
include(${PROJECT_SOURCE_DIR}/cmake/OnefilePackage.cmake)

set(_windowed ${CMAKE_BINARY_DIR}/sample-windowed)
set(_windowed_program ${WINDOWS_BUILD_DIR}/samples/windowed/windowed_sample.exe)
add_custom_command(OUTPUT ${_windowed}/app/windowed_sample.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${_windowed_program} ${_windowed}/app/windowed_sample.exe
  DEPENDS ${_windowed_program}
  VERBATIM)

onefile_add_package(sample_windowed_package
  OUTPUT ${_windowed}/windowed-packed.exe
  FOLDER ${_windowed}/app
  PROGRAM windowed_sample.exe
  WINDOWED
  SPLASH ${CMAKE_BINARY_DIR}/sample/splash.png
  PRODUCT "Onefile windowed sample"
  DESCRIPTION "Sample windowed application"
  VERSION 1.0.0.0
  # WINDOWED takes the windowed stub the packer finds (this build's); listed
  # here so that a rebuilt stub repacks.
  DEPENDS ${_windowed}/app/windowed_sample.exe ${WINDOWS_BUILD_DIR}/launcher/launcher-windowed.exe)
