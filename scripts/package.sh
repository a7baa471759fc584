#!/usr/bin/env bash
# Makes what users install: a Debian package of zamrik-pack (with its man page, the CMake package,
# the license and notices, and the hello example to try it on) and a zip of zamrik-pack.exe with
# the same, both named with the project's version, in build/package/. The release-windows build
# makes each launcher image once, beside zamrik-pack.exe; the Linux zamrik-pack (the
# package-native build) carries the same files. The builds' lines go to build/package.log, shown
# when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."

# One job per core, in the builds that ExternalProject starts inside these too.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
mkdir -p build
log=$PWD/build/package.log
: >"$log"
step() {  # WHAT COMMAND...
  local what=$1
  shift
  echo "$what"
  if ! "$@" >>"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "package: $what failed; the whole log is $log" >&2
    exit 1
  fi
}

# Configured each time, so that a help2man installed since is found.
step "building zamrik-pack.exe and the launcher images it carries" \
  bash -c 'cmake --preset release-windows && cmake --build --preset release-windows --target zamrik-pack hello_app'
step "building zamrik-pack for Linux with the same launcher images" \
  bash -c 'cmake --preset package-native && cmake --build --preset package-native'

out=$PWD/build/package
rm -rf "$out"
mkdir -p "$out"
step "making the Debian package" bash -c "cd build/package-native && cpack -G DEB -B '$out/deb'"
mv "$out"/deb/*.deb "$out/"
rm -rf "$out/deb"

# The zip, for Windows users: the packer, a README written for them, the CMake package, the
# license and notices, and the example's folder with its source, a CMake project, beside it
# (text files with Windows line ends).
echo "making the zip"
version=$(sed -n 's/^project(zamrik_onefile VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip_dir=$out/zamrik-pack-$version-windows-x86_64
mkdir -p "$zip_dir/examples" "$zip_dir/cmake/include"
cp build/release-windows/tools/pack/zamrik-pack.exe "$zip_dir/"
cp cmake/ZamrikOnefile/*.cmake build/release-windows/ZamrikOnefile/ZamrikOnefileConfigVersion.cmake "$zip_dir/cmake/"
cp cmake/ZamrikOnefile/include/zamrik_onefile.h "$zip_dir/cmake/include/"
cp -r build/release-windows/examples/hello/app "$zip_dir/examples/hello"
cp -r examples/hello "$zip_dir/examples/hello-source"
cp docs/README-windows.txt "$zip_dir/README.txt"
cp LICENSE "$zip_dir/LICENSE.txt"
cp THIRD-PARTY-NOTICES.txt "$zip_dir/"
for text in README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt examples/hello-source/hello.c examples/hello-source/CMakeLists.txt \
            cmake/include/zamrik_onefile.h; do
  sed -i 's/$/\r/' "$zip_dir/$text"
done
(cd "$out" && cmake -E tar cf "$(basename "$zip_dir").zip" --format=zip --mtime=2000-01-01 "$(basename "$zip_dir")")
rm -rf "$zip_dir"
ls -l "$out"
