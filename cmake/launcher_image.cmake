# The launcher image and the stock runner that the packer embeds, and the example folder that the
# demo packs.
#
# The Windows build links them itself. A host build makes them in a Windows build of its own
# (<build>/launcher-build, this source tree with the mingw-w64 toolchain), so that the host packer
# builds from one preset; with the same build type that build gives the same bytes as the Windows
# preset, and so the Linux and the Windows packer carry the same image.
#
# A host build given ZAMRIK_LAUNCHER_IMAGES_FROM, a Windows build made before it (./run package),
# carries that build's images and example folder and makes none of its own.
#
# Sets ZAMRIK_LAUNCHER_IMAGE (the file), ZAMRIK_LAUNCHER_IMAGE_TARGET (what makes it, empty when
# another build did), the same two for ZAMRIK_RUNNER_LIBRARY, and ZAMRIK_EXAMPLE_APP_DIR.
set(ZAMRIK_LAUNCHER_IMAGES_FROM "" CACHE PATH "A Windows build whose launcher images this build carries instead of its own")
if(ZAMRIK_LAUNCHER_IMAGES_FROM)
  set(ZAMRIK_LAUNCHER_IMAGE "${ZAMRIK_LAUNCHER_IMAGES_FROM}/launcher-image/launcher-image.exe")
  set(ZAMRIK_RUNNER_LIBRARY "${ZAMRIK_LAUNCHER_IMAGES_FROM}/launcher-image/zamrik-runner.dll")
  set(ZAMRIK_EXAMPLE_APP_DIR "${ZAMRIK_LAUNCHER_IMAGES_FROM}/examples/hello/app")
  set(ZAMRIK_LAUNCHER_IMAGE_TARGET "")
  set(ZAMRIK_RUNNER_LIBRARY_TARGET "")
  return()
endif()
if(WIN32)
  set(ZAMRIK_LAUNCHER_IMAGE "${CMAKE_BINARY_DIR}/launcher-image/launcher-image.exe")
  set(ZAMRIK_LAUNCHER_IMAGE_TARGET zamrik_launcher_image)
  set(ZAMRIK_RUNNER_LIBRARY "${CMAKE_BINARY_DIR}/launcher-image/zamrik-runner.dll")
  set(ZAMRIK_RUNNER_LIBRARY_TARGET zamrik_runner)
  set(ZAMRIK_EXAMPLE_APP_DIR "${CMAKE_BINARY_DIR}/examples/hello/app")
  return()
endif()

include(ExternalProject)
set(launcher_build "${CMAKE_BINARY_DIR}/launcher-build")
set(ZAMRIK_LAUNCHER_IMAGE "${launcher_build}/launcher-image/launcher-image.exe")
set(ZAMRIK_LAUNCHER_IMAGE_TARGET zamrik_launcher_build)
set(ZAMRIK_RUNNER_LIBRARY "${launcher_build}/launcher-image/zamrik-runner.dll")
set(ZAMRIK_RUNNER_LIBRARY_TARGET zamrik_launcher_build)
set(ZAMRIK_EXAMPLE_APP_DIR "${launcher_build}/examples/hello/app")
ExternalProject_Add(zamrik_launcher_build
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${launcher_build}"
  PREFIX "${CMAKE_BINARY_DIR}/launcher-build-steps"
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS
    "-DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake"
    "-DCMAKE_BUILD_TYPE=${ZAMRIK_IMAGE_BUILD_TYPE}"
    -DBUILD_TESTING=OFF
    "-DZAMRIK_COMPANY=${ZAMRIK_COMPANY}" "-DZAMRIK_PRODUCT=${ZAMRIK_PRODUCT}" "-DZAMRIK_VERSION=${ZAMRIK_VERSION}"
  BUILD_COMMAND ${CMAKE_COMMAND} --build "${launcher_build}" --target zamrik_launcher_image zamrik_runner hello_app
  INSTALL_COMMAND ""
  # The inner build's lines go to its log, shown when it fails.
  LOG_CONFIGURE TRUE
  LOG_BUILD TRUE
  LOG_OUTPUT_ON_FAILURE TRUE
  # Ninja in the inner build decides what is out of date.
  BUILD_ALWAYS TRUE
  BUILD_BYPRODUCTS "${ZAMRIK_LAUNCHER_IMAGE}" "${ZAMRIK_RUNNER_LIBRARY}")
