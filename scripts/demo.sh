#!/usr/bin/env bash
# The demo: packs the hello example with zamrik-pack, shows what the executable carries, and runs
# it under Wine; then packs the Linux example for Linux and runs it natively. ./run demo builds the
# packer (with the launcher images it carries) and the Windows example first, nothing else.
set -euo pipefail
cd "$(dirname "$0")/.."

pack=build/packer/tools/pack/zamrik-pack
app=build/packer/launcher-build/examples/hello/app
out=build/demo/hello.exe
for needed in "$pack" "$app/hello.dll"; do
  if [ ! -e "$needed" ]; then
    echo "demo: $needed is missing; build it first (./run build packer)" >&2
    exit 1
  fi
done
mkdir -p "$(dirname "$out")"

show() {
  local shown=() word
  for word in "$@"; do
    [[ $word == *" "* ]] && word="\"$word\""
    shown+=("$word")
  done
  echo "\$ ${shown[*]}"
  "$@"
  echo
}
show "$pack" build "$app" -o "$out" \
  --company "Zamrik demo" --product "Hello" --description "Zamrik onefile demo" --app-version 1.0.0.0
show "$pack" list "$out"
show "$pack" verify "$out"

echo "\$ ./run wine $out one \"two words\""
set +e
./run wine "$out" one "two words"
status=$?
set -e
echo
echo "exit status: $status"
[ "$status" -eq 0 ] || exit "$status"
echo

# The Linux example: a program in bin/, its data beside it, a link to the data.
linux_app=build/demo/hello-linux
linux_out=build/demo/hello-linux-onefile
rm -rf "$linux_app"
mkdir -p "$linux_app/bin"
cp -r examples/hello-linux/data "$linux_app/data"
ln -s greeting.txt "$linux_app/data/latest.txt"
show cc -O2 -o "$linux_app/bin/hello" examples/hello-linux/hello.c
show "$pack" build "$linux_app" -o "$linux_out" --target linux-x86_64 --run bin/hello --run-arg --greet
show "$pack" list "$linux_out"
echo "\$ $linux_out one \"two words\""
set +e
"$linux_out" one "two words"
status=$?
set -e
echo
echo "exit status: $status"
exit "$status"
