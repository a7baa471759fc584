# The functions of the ZamrikOnefile package (find_package(ZamrikOnefile) includes this file).
#
# zamrik_onefile_main_library(<target>)
#   Makes the shared library <target> a main library: its sources can include <zamrik_onefile.h>,
#   which declares the entry, zamrik_onefile_main, and the entry is exported under ordinal 1
#   without a name, through a .def file written into the build tree.
#
# zamrik_add_onefile(<name>
#     MAIN_LIBRARY <target> | PROGRAM <target> [RUN_ARGS <argument>...]
#     [FILES <file | folder | target | generator expression>...]
#     [OUTPUT <file>] [TARGET windows-x86_64 | linux-x86_64] [CONSOLE | WINDOWED]
#     [ICON <file>] [COMPANY <text>] [PRODUCT <text>] [APP_VERSION <A.B.C.D>] [DESCRIPTION <text>]
#     [CACHE] [UNPACK_TO <folder>] [LEVEL <1-22>] [NO_CHECKSUM] [OPTIONS <build option>...])
#   Adds the target <name> (built by default) that packs the main library (made one with
#   zamrik_onefile_main_library() unless its sources hold a .def file of their own) or the program,
#   with FILES beside it at the top of the application folder (a folder with its contents, a
#   target as its file; $<TARGET_RUNTIME_DLLS:...> names the DLLs a target needs), into OUTPUT:
#   <name>.exe, or <name> for Linux, in the current binary directory unless given. It packs again
#   when any of them, the options or zamrik-pack change. The other keywords are the options of
#   zamrik-pack build that have the same names (TARGET defaults to the system this build is for);
#   OPTIONS passes any other. The target's property ZAMRIK_ONEFILE_FILE holds the output's path.

function(zamrik_onefile_main_library target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(SHARED|MODULE)_LIBRARY$")
    message(FATAL_ERROR "zamrik_onefile_main_library(${target}): a main library is a shared library, not a ${type}")
  endif()
  set(def "${CMAKE_CURRENT_BINARY_DIR}/${target}-onefile-entry.def")
  file(CONFIGURE OUTPUT "${def}" CONTENT "EXPORTS\n  zamrik_onefile_main @1 NONAME\n")
  target_sources(${target} PRIVATE "${def}")
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/include")
endfunction()

# Rewritten only when it changes, so that a build step that depends on it runs again exactly then.
function(_zamrik_onefile_write_if_changed file text)
  set(old "")
  if(EXISTS "${file}")
    file(READ "${file}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${file}" "${text}")
  endif()
endfunction()

function(zamrik_add_onefile name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "CONSOLE;WINDOWED;CACHE;NO_CHECKSUM"
    "MAIN_LIBRARY;PROGRAM;OUTPUT;TARGET;ICON;COMPANY;PRODUCT;APP_VERSION;DESCRIPTION;UNPACK_TO;LEVEL"
    "FILES;RUN_ARGS;OPTIONS")
  set(where "zamrik_add_onefile(${name})")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${where}: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ZamrikOnefile::zamrik-pack)
    message(FATAL_ERROR "${where}: call find_package(ZamrikOnefile) first, which finds zamrik-pack")
  endif()
  if((arg_MAIN_LIBRARY AND arg_PROGRAM) OR NOT (arg_MAIN_LIBRARY OR arg_PROGRAM))
    message(FATAL_ERROR "${where}: give either MAIN_LIBRARY or PROGRAM, a target of this build")
  endif()
  set(app ${arg_MAIN_LIBRARY}${arg_PROGRAM})
  if(NOT TARGET ${app})
    message(FATAL_ERROR "${where}: ${app} is no target")
  endif()
  if(arg_RUN_ARGS AND NOT arg_PROGRAM)
    message(FATAL_ERROR "${where}: RUN_ARGS are for the program that PROGRAM names")
  endif()
  if(arg_CONSOLE AND arg_WINDOWED)
    message(FATAL_ERROR "${where}: CONSOLE and WINDOWED contradict each other: give one of them")
  endif()

  set(system ${arg_TARGET})
  if(NOT system)
    if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
      set(system windows-x86_64)
    elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
      set(system linux-x86_64)
    else()
      message(FATAL_ERROR "${where}: say what the executable runs on: TARGET windows-x86_64 or linux-x86_64")
    endif()
  endif()
  set(output ${arg_OUTPUT})
  if(NOT output)
    set(output ${name})
    if(system STREQUAL "windows-x86_64")
      string(APPEND output ".exe")
    endif()
  endif()
  cmake_path(ABSOLUTE_PATH output BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE)

  set(options --target ${system})
  if(arg_MAIN_LIBRARY)
    get_target_property(sources ${app} SOURCES)
    if(NOT sources MATCHES "\\.def(;|$)")
      zamrik_onefile_main_library(${app})
    endif()
    list(APPEND options --main "$<TARGET_FILE_NAME:${app}>")
  else()
    list(APPEND options --run "$<TARGET_FILE_NAME:${app}>")
    foreach(argument IN LISTS arg_RUN_ARGS)
      list(APPEND options --run-arg "${argument}")
    endforeach()
  endif()
  foreach(flag CONSOLE WINDOWED CACHE NO_CHECKSUM)
    if(arg_${flag})
      string(TOLOWER "--${flag}" option)
      string(REPLACE "_" "-" option "${option}")
      list(APPEND options ${option})
    endif()
  endforeach()
  set(depends ${app} "$<TARGET_FILE:ZamrikOnefile::zamrik-pack>")
  if(arg_ICON)
    cmake_path(ABSOLUTE_PATH arg_ICON BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND options --icon "${arg_ICON}")
    list(APPEND depends "${arg_ICON}")
  endif()
  foreach(value COMPANY PRODUCT APP_VERSION DESCRIPTION UNPACK_TO LEVEL)
    if(DEFINED arg_${value})
      string(TOLOWER "--${value}" option)
      string(REPLACE "_" "-" option "${option}")
      list(APPEND options ${option} "${arg_${value}}")
    endif()
  endforeach()
  list(APPEND options ${arg_OPTIONS})

  # What the folder carries: the main library or program first, then FILES in order.
  set(carried "$<TARGET_FILE:${app}>")
  foreach(item IN LISTS arg_FILES)
    if(item MATCHES "\\$<")
      list(APPEND carried "${item}")
      list(APPEND depends "${item}")
    elseif(TARGET ${item})
      list(APPEND carried "$<TARGET_FILE:${item}>")
      list(APPEND depends ${item})
    else()
      cmake_path(ABSOLUTE_PATH item BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE path)
      string(REGEX REPLACE "/$" "" path "${path}")
      list(APPEND carried "${path}")
      if(IS_DIRECTORY "${path}")
        # Checked again at each build, so that a file added to the folder is packed too.
        file(GLOB_RECURSE inside LIST_DIRECTORIES false CONFIGURE_DEPENDS "${path}/*")
        list(APPEND depends ${inside})
      else()
        list(APPEND depends "${path}")
      endif()
    endif()
  endforeach()

  set(stage "${CMAKE_CURRENT_BINARY_DIR}/${name}-app")
  set(settings "${CMAKE_CURRENT_BINARY_DIR}/${name}-pack-options.txt")
  string(REPLACE ";" "\n" settings_text "${options};${carried}")
  _zamrik_onefile_write_if_changed("${settings}" "${settings_text}\n")
  cmake_path(GET output FILENAME output_name)
  cmake_path(GET output PARENT_PATH output_folder)
  file(MAKE_DIRECTORY "${output_folder}")
  # The target depends on a stamp, not on the output: CMake takes a dependency on hello.exe beside
  # the library hello for one on that library.
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${name}-packed.stamp")
  add_custom_command(OUTPUT "${output}" "${stamp}"
    COMMAND "${CMAKE_COMMAND}" "-DSTAGE=${stage}" "-DCARRIED=${carried}"
            -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/zamrik_onefile_stage.cmake"
    COMMAND ZamrikOnefile::zamrik-pack build "${stage}" -o "${output}" ${options}
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS ${depends} "${settings}" "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/zamrik_onefile_stage.cmake"
    COMMENT "Packing ${output_name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${stamp}")
  set_target_properties(${name} PROPERTIES ZAMRIK_ONEFILE_FILE "${output}")
endfunction()
