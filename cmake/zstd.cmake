# libzstd for the Windows build, compiled from Debian's source package of the
# same version as the host's libzstd-dev (scripts/setup-deps.sh unpacks it).
# Legacy formats are off; the launcher only decodes, the Windows packer and
# the reference zstd.exe also encode.
set(ZSTD_SOURCE_DIR "" CACHE PATH "Unpacked Debian zstd source (holds lib/zstd.h)")
if(NOT EXISTS "${ZSTD_SOURCE_DIR}/lib/zstd.h")
  message(FATAL_ERROR "ZSTD_SOURCE_DIR='${ZSTD_SOURCE_DIR}' holds no lib/zstd.h: run scripts/setup-deps.sh")
endif()

file(GLOB _zstd_common CONFIGURE_DEPENDS ${ZSTD_SOURCE_DIR}/lib/common/*.c)
file(GLOB _zstd_decompress CONFIGURE_DEPENDS ${ZSTD_SOURCE_DIR}/lib/decompress/*.c)
file(GLOB _zstd_compress CONFIGURE_DEPENDS ${ZSTD_SOURCE_DIR}/lib/compress/*.c)

add_library(zstd_static STATIC ${_zstd_common} ${_zstd_decompress} ${_zstd_compress})
target_include_directories(zstd_static PUBLIC ${ZSTD_SOURCE_DIR}/lib)
target_compile_definitions(zstd_static PRIVATE ZSTD_LEGACY_SUPPORT=0 ZSTD_MULTITHREAD)
if(NOT MSVC)
  target_compile_options(zstd_static PRIVATE -O3 -w)
endif()
set_target_properties(zstd_static PROPERTIES POSITION_INDEPENDENT_CODE OFF)

# The reference command-line tool, for the benchmarks (no dictionary builder,
# no benchmark mode, no other compression formats).
set(_zp ${ZSTD_SOURCE_DIR}/programs)
add_executable(zstd_cli ${_zp}/zstdcli.c ${_zp}/fileio.c ${_zp}/fileio_asyncio.c
  ${_zp}/util.c ${_zp}/timefn.c ${_zp}/zstdcli_trace.c)
target_compile_definitions(zstd_cli PRIVATE ZSTD_NODICT ZSTD_NOBENCH ZSTD_NOTRACE
  ZSTD_MULTITHREAD ZSTD_LEGACY_SUPPORT=0)
target_link_libraries(zstd_cli PRIVATE zstd_static)
if(NOT MSVC)
  target_compile_options(zstd_cli PRIVATE -O3 -w)
  target_link_options(zstd_cli PRIVATE -static)
endif()
set_target_properties(zstd_cli PROPERTIES OUTPUT_NAME zstd)
