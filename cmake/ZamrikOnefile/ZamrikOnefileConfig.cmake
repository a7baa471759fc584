# find_package(ZamrikOnefile): the zamrik-pack installed with this file, as the imported program
# ZamrikOnefile::zamrik-pack, and the functions of zamrik_onefile.cmake, which make packed
# executables targets of the build. The packer runs on the build machine, in a cross build too.
include("${CMAKE_CURRENT_LIST_DIR}/zamrik_onefile.cmake")

# The Debian package keeps this file in <prefix>/share/cmake/ZamrikOnefile and the packer in
# <prefix>/bin; the Windows zip keeps it in cmake/, beside zamrik-pack.exe.
find_program(ZAMRIK_PACK_EXECUTABLE zamrik-pack
  PATHS "${CMAKE_CURRENT_LIST_DIR}/../../../bin" "${CMAKE_CURRENT_LIST_DIR}/.."
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
  DOC "The zamrik-pack that packs this build's executables")
if(NOT ZAMRIK_PACK_EXECUTABLE)
  set(ZamrikOnefile_FOUND FALSE)
  set(ZamrikOnefile_NOT_FOUND_MESSAGE "no zamrik-pack installed with ${CMAKE_CURRENT_LIST_FILE}")
  return()
endif()
if(NOT TARGET ZamrikOnefile::zamrik-pack)
  add_executable(ZamrikOnefile::zamrik-pack IMPORTED)
  set_target_properties(ZamrikOnefile::zamrik-pack PROPERTIES IMPORTED_LOCATION "${ZAMRIK_PACK_EXECUTABLE}")
endif()
