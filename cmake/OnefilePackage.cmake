# onefile_add_package: a build step that packs an application folder into
# one Windows executable with onefile-pack, after the targets that fill the
# folder are built.
#
#   onefile_add_package(<name>
#     OUTPUT <file.exe>            # relative: to the current binary dir
#     FOLDER <dir>                 # relative: to the current binary dir
#     PROGRAM <path inside FOLDER> # the program the launcher starts
#     [WINDOWED | CONSOLE]         # force a stub (default: the program's kind)
#     [SPLASH <file.png>] [ICON <file.ico>]   # relative: to the source dir
#     [VERSION <A.B.C.D>] [COMPANY <text>] [PRODUCT <text>]
#     [DESCRIPTION <text>] [COPYRIGHT <text>]
#     [LEVEL <1..22>] [STUB <launcher.exe>] [PACKER <onefile-pack>]
#     [ARGS <fixed argument> ...]  # --arg each, in order (empty ones too)
#     [ENV <NAME=VALUE> ...]       # --env each; write ';' as $<SEMICOLON>
#     [CWD <folder template>]      # --cwd
#     [DEPENDS <targets and files that go into FOLDER> ...]
#     [OPTIONS <more onefile-pack options> ...])
#
# Adds the target <name> (built by default) whose output is OUTPUT. The
# package is made again when a target or file named in DEPENDS (or the
# splash, icon or stub) changes: list there everything that goes into
# FOLDER. The packer is PACKER, else ONEFILE_PACK, else the onefile-pack
# target of the same build, else the onefile-pack installed with this file.
include_guard(GLOBAL)

set(_onefile_module_dir "${CMAKE_CURRENT_LIST_DIR}")

function(onefile_add_package name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WINDOWED;CONSOLE"
    "OUTPUT;FOLDER;PROGRAM;SPLASH;ICON;VERSION;COMPANY;PRODUCT;DESCRIPTION;COPYRIGHT;LEVEL;STUB;PACKER;CWD"
    "DEPENDS;OPTIONS;ARGS;ENV")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "onefile_add_package(${name}): unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required OUTPUT FOLDER PROGRAM)
    if(NOT arg_${required})
      message(FATAL_ERROR "onefile_add_package(${name}): ${required} is required")
    endif()
  endforeach()

  set(packer_depends)
  if(arg_PACKER)
    set(packer "${arg_PACKER}")
  elseif(ONEFILE_PACK)
    set(packer "${ONEFILE_PACK}")
  elseif(TARGET onefile-pack)
    set(packer "$<TARGET_FILE:onefile-pack>")
    set(packer_depends onefile-pack)
  else()
    # Installed: this file is in <prefix>/share/onefile/cmake, the tool in
    # <prefix>/bin.
    get_filename_component(prefix "${_onefile_module_dir}/../../.." ABSOLUTE)
    find_program(ONEFILE_PACK NAMES onefile-pack onefile-pack.exe PATHS "${prefix}/bin" NO_DEFAULT_PATH)
    if(NOT ONEFILE_PACK)
      message(FATAL_ERROR "onefile_add_package(${name}): no onefile-pack in ${prefix}/bin; set ONEFILE_PACK")
    endif()
    set(packer "${ONEFILE_PACK}")
  endif()

  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(folder "${arg_FOLDER}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  set(options)
  if(arg_WINDOWED)
    list(APPEND options --windowed)
  endif()
  if(arg_CONSOLE)
    list(APPEND options --console)
  endif()
  set(depends ${arg_DEPENDS} ${packer_depends})
  foreach(file_option SPLASH ICON STUB)
    if(arg_${file_option})
      get_filename_component(path "${arg_${file_option}}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      string(TOLOWER "${file_option}" option)
      list(APPEND options "--${option}" "${path}")
      list(APPEND depends "${path}")
    endif()
  endforeach()
  foreach(text_option VERSION COMPANY PRODUCT DESCRIPTION COPYRIGHT LEVEL)
    if(DEFINED arg_${text_option})
      string(TOLOWER "${text_option}" option)
      if(option STREQUAL "version")
        set(option "file-version")
      endif()
      list(APPEND options "--${option}" "${arg_${text_option}}")
    endif()
  endforeach()

  # Written OPTION=VALUE, so that a value may start with '-'.
  foreach(value IN LISTS arg_ARGS)
    list(APPEND options "--arg=${value}")
  endforeach()
  foreach(value IN LISTS arg_ENV)
    list(APPEND options "--env=${value}")
  endforeach()
  if(DEFINED arg_CWD)
    list(APPEND options "--cwd=${arg_CWD}")
  endif()

  add_custom_command(OUTPUT "${output}"
    COMMAND "${packer}" ${options} ${arg_OPTIONS} -o "${output}" "${folder}" "${arg_PROGRAM}"
    DEPENDS ${depends}
    COMMENT "Packing ${arg_PROGRAM} and ${folder} into ${output}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
endfunction()
