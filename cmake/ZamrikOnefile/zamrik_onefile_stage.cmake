# The build step of zamrik_add_onefile() that lays out the folder zamrik-pack packs: STAGE, made
# anew each time (so that what left the list leaves the folder), with each of CARRIED, files and
# folders, at its top under its own name.
cmake_minimum_required(VERSION 3.21)
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
set(names)
foreach(item IN LISTS CARRIED)
  # An empty generator expression ($<TARGET_RUNTIME_DLLS:...> of a target that needs none).
  if(item STREQUAL "")
    continue()
  endif()
  if(NOT EXISTS "${item}")
    message(FATAL_ERROR "${item}: no such file or folder to carry")
  endif()
  cmake_path(GET item FILENAME name)
  if(name IN_LIST names)
    message(FATAL_ERROR "${item}: a second file or folder named ${name} at the top of the application folder")
  endif()
  list(APPEND names "${name}")
  file(COPY "${item}" DESTINATION "${STAGE}")
endforeach()
