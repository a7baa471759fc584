#!/usr/bin/env bash
# The CMake package as a user meets it: installed from the host build into a prefix of its own,
# found by projects built with the mingw-w64 toolchain, and their packed executables run under
# Wine. Usage: cmake_package.sh CASE (install, example, program); ctest passes the paths in the
# environment.
set -euo pipefail
: "${NATIVE_BUILD:?}" "${SOURCE_DIR:?}" "${ROOT:?}" "${WINE_RUN:?}" "${WORK:?}"
export ZAMRIK_WINEPREFIX

. "$(dirname "$0")/../support/checks.sh"
# Runs a command and keeps its status and output in $status and $out.
capture() {
  set +e
  out=$("$@" 2>&1)
  status=$?
  set -e
}
configure() {  # SOURCE BUILD
  capture cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$ROOT" \
    -DCMAKE_TOOLCHAIN_FILE="$SOURCE_DIR/cmake/mingw-w64-x86_64.cmake"
  [ "$status" = 0 ] || fail "configuring $1: $out"
  # The package and the packer are the ones installed in $ROOT.
  expect_in "$(cat "$2/CMakeCache.txt")" "ZamrikOnefile_DIR:PATH=$ROOT/share/cmake/ZamrikOnefile"
  expect_in "$(cat "$2/CMakeCache.txt")" "ZAMRIK_PACK_EXECUTABLE:FILEPATH=$ROOT/bin/zamrik-pack"
}
build() {  # BUILD
  capture cmake --build "$1"
  [ "$status" = 0 ] || fail "building $1: $out"
}
expect_run() {  # STATUS EXE ARG...
  local want=$1
  shift
  capture "$WINE_RUN" "$@"
  [ "$status" = "$want" ] || fail "$1 exited with $status, not $want: $out"
}

case "${1:?case}" in
  install)
    rm -rf "$ROOT"
    capture cmake --install "$NATIVE_BUILD" --prefix "$ROOT"
    [ "$status" = 0 ] || fail "installing: $out"
    exit 0
    ;;
  example)
    # The README's example, from a copy whose data the test may change.
    rm -rf "$WORK"
    mkdir -p "$WORK"
    cp -r "$SOURCE_DIR/examples/hello" "$WORK/src"
    configure "$WORK/src" "$WORK/build"
    build "$WORK/build"
    expect_in "$out" "Packing hello.exe"
    expect_run 0 "$WORK/build/hello.exe" one "two words"
    expect_in "$out" "Hello from a packed application!"
    expect_in "$out" "[2] two words"
    expect_in "$out" "data\\greeting.txt"
    resources=$(x86_64-w64-mingw32-windres -i "$WORK/build/hello.exe" -O rc)
    expect_in "$resources" 'VALUE "ProductName", "Hello"'
    expect_in "$resources" "FILEVERSION 1, 0, 0, 0"

    build "$WORK/build"
    expect_in "$out" "ninja: no work to do."
    # A changed data file, and one added to the folder, are packed again.
    echo "Changed greeting." >"$WORK/src/data/greeting.txt"
    echo "new" >"$WORK/src/data/added.txt"
    build "$WORK/build"
    expect_in "$out" "Packing hello.exe"
    expect_run 0 "$WORK/build/hello.exe"
    expect_in "$out" "Changed greeting."
    expect_in "$out" "data\\added.txt"
    build "$WORK/build"
    expect_in "$out" "ninja: no work to do."
    ;;
  program)
    rm -rf "$WORK"
    configure "$SOURCE_DIR/tests/cmake_package/program" "$WORK"
    build "$WORK"
    # The main library's DLL is carried, its entry found, the folder read; a console executable.
    expect_run 7 "$WORK/app_onefile.exe" one "last one"
    expect_in "$out" "greetings from a DLL of the build; 3 arguments, the last 'last one'"
    expect_in "$(x86_64-w64-mingw32-objdump -p "$WORK/app_onefile.exe")" "(Windows CUI)"
    expect_run 5 "$WORK/bin/tool-onefile.exe" more
    expect_in "$out" "greetings from a DLL of the build; [--from-pack] [two words] [more]"
    build "$WORK"
    expect_in "$out" "ninja: no work to do."
    ;;
  *) fail "unknown case $1" ;;
esac
