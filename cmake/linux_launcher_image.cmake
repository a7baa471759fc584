# The Linux launcher image that the packer embeds beside the Windows one. Every build makes it in
# a native build of its own (<build>/linux-launcher-build, this source tree with the host
# compiler and ZAMRIK_LINUX_LAUNCHER_ONLY), the Windows build too: so the Linux and the Windows
# packer carry the same bytes, and no sanitizer's flags reach a static program.
#
# Sets ZAMRIK_LINUX_LAUNCHER_IMAGE (the file) and ZAMRIK_LINUX_LAUNCHER_IMAGE_TARGET (what makes it,
# empty when ZAMRIK_LAUNCHER_IMAGES_FROM names the build that did: cmake/launcher_image.cmake).
if(ZAMRIK_LAUNCHER_IMAGES_FROM)
  set(ZAMRIK_LINUX_LAUNCHER_IMAGE "${ZAMRIK_LAUNCHER_IMAGES_FROM}/linux-launcher-build/linux-launcher/zamrik-linux-launcher")
  set(ZAMRIK_LINUX_LAUNCHER_IMAGE_TARGET "")
  return()
endif()
include(ExternalProject)
set(linux_launcher_build "${CMAKE_BINARY_DIR}/linux-launcher-build")
set(ZAMRIK_LINUX_LAUNCHER_IMAGE "${linux_launcher_build}/linux-launcher/zamrik-linux-launcher")
set(ZAMRIK_LINUX_LAUNCHER_IMAGE_TARGET zamrik_linux_launcher_build)
ExternalProject_Add(zamrik_linux_launcher_build
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${linux_launcher_build}"
  PREFIX "${CMAKE_BINARY_DIR}/linux-launcher-build-steps"
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS
    "-DCMAKE_BUILD_TYPE=${ZAMRIK_IMAGE_BUILD_TYPE}"
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
    -DZAMRIK_LINUX_LAUNCHER_ONLY=ON
  BUILD_COMMAND ${CMAKE_COMMAND} --build "${linux_launcher_build}" --target zamrik_linux_launcher_image
  INSTALL_COMMAND ""
  # The inner build's lines go to its log, shown when it fails.
  LOG_CONFIGURE TRUE
  LOG_BUILD TRUE
  LOG_OUTPUT_ON_FAILURE TRUE
  # Ninja in the inner build decides what is out of date.
  BUILD_ALWAYS TRUE
  BUILD_BYPRODUCTS "${ZAMRIK_LINUX_LAUNCHER_IMAGE}")
