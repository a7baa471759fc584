#!/usr/bin/env bash
# Another account against the kept copy, natively: run as root, with uid 65534 as the other
# account (setpriv). Each case prints PASS or FAIL with what it saw; the status is the number of
# failures. The swap loop takes a minute at 1000 starts, which is why this is no ctest.
# usage: kept_copy_attacks.sh PACK_TOOL [SWAP_STARTS]
set -u
pack=$(realpath "$1")
swaps=${2:-1000}
[ "$(id -u)" = 0 ] || { echo "run as root: the other account is made with setpriv"; exit 77; }
work=$(mktemp -d /tmp/kept-attacks.XXXXXX)
chmod 0755 "$work"
trap '[ -n "$swapper" ] && kill "$swapper" 2>/dev/null; rm -rf "$work"' EXIT INT TERM
swapper=
failures=0
other() { setpriv --reuid 65534 --regid 65534 --clear-groups -- "$@"; }
check() {  # check WHAT CONDITION...
  local what=$1
  shift
  if "$@"; then echo "PASS $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
nothing_of() {  # nothing_of UID FOLDER: no entry of that owner below the folder
  [ -z "$(find "$2" -uid "$1" 2>/dev/null | head -1)" ]
}

shared=$work/shared            # a shared sticky temporary folder, as /tmp
other_home=$work/other-home    # the other account's home
root_home=$work/root-home
mkdir -m 1777 "$shared"
mkdir -m 0755 "$other_home" && chown 65534:65534 "$other_home"
mkdir -m 0700 "$root_home"
app=$work/app
mkdir -p "$app/bin" "$app/data"
# The genuine program: tells who runs it from where, and may write beside its data and wait.
cc -O2 -o "$app/bin/app" -x c - <<'C' || exit 1
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
int main(void) {
  char exe[4096] = "";
  ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length > 0) exe[length] = 0;
  printf("genuine uid=%d pid=%d from=%s\n", (int)getuid(), (int)getpid(), exe);
  fflush(stdout);
  if (getenv("APP_WRITE")) {
    char path[4200];
    snprintf(path, sizeof path, "%s", exe);
    strcpy(strrchr(path, '/'), "/../data/cache.tmp");
    FILE* file = fopen(path, "w");
    if (file) fclose(file);
  }
  if (getenv("APP_SLEEP")) sleep(atoi(getenv("APP_SLEEP")));
  return 0;
}
C
echo data >"$app/data/plain.txt"
"$pack" build "$app" -o "$work/in-temp" --target linux-x86_64 --run bin/app --cache --unpack-to "{TEMP}/{COMPANY}/{PRODUCT}" \
  --company Acme --product Tool -q || exit 1
"$pack" build "$app" -o "$work/default" --target linux-x86_64 --run bin/app --cache --company Acme --product Tool -q || exit 1
chmod 0755 "$work/in-temp" "$work/default"
id=$("$pack" list "$work/in-temp" | sed -n 's/.*content id \([0-9a-f]\{32\}\).*/\1/p')

as_root() { env -i PATH=/usr/bin:/bin HOME="$root_home" TMPDIR="$shared" "$@"; }
# A copy that the other account made for itself, and the same with the program replaced by a
# script of the same size and times.
env -i PATH=/usr/bin:/bin HOME="$other_home" ZAMRIK_ONEFILE_CACHE_ROOT="$other_home/c" TMPDIR="$other_home" \
  setpriv --reuid 65534 --regid 65534 --clear-groups -- "$work/in-temp" >/dev/null
genuine_copy=$other_home/c/Acme/Tool
[ -d "$genuine_copy/$id" ] || { echo "the other account's own copy was not made"; exit 1; }
plant() {  # plant FOLDER: the other account's genuine and evil product folders there
  other cp -a "$genuine_copy" "$1/Tool"
  other cp -a "$genuine_copy" "$1/Tool.evil"
  local program=$1/Tool.evil/$id/bin/app
  local size
  size=$(stat -c %s "$program")
  other sh -c "{ printf '#!/bin/sh\necho ATTACKER uid=\$(id -u)\n'; head -c $size /dev/zero | tr '\\0' '#'; } | head -c $size >'$program.new'"
  other touch -r "$program" "$program.new"
  other mv "$program.new" "$program"
  other touch -r "$1/Tool/$id/bin/app" "$program"
}

echo "== a company folder that the other account made first, mode 0777"
other mkdir -m 0777 "$shared/Acme"
other chmod 0777 "$shared/Acme"
plant "$shared/Acme"
out=$(as_root "$work/in-temp")
echo "   $out"
check "root runs its own program, not from the planted copy" grep -q "^genuine uid=0 .*from=$shared/onefile_" <<<"$out"
check "nothing of root's in the other account's folder" nothing_of 0 "$shared/Acme"
check "root's fresh directory is gone" test -z "$(ls "$shared" | grep onefile_)"

echo "== a swap loop: the product folder exchanged with the evil one (renameat2 RENAME_EXCHANGE), $swaps starts"
cc -O2 -o "$work/exchange" -x c - <<'C' || exit 1
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
int main(int argc, char** argv) {
  for (;;) renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE);
}
C
setpriv --reuid 65534 --regid 65534 --clear-groups -- nice -n 19 "$work/exchange" "$shared/Acme/Tool" "$shared/Acme/Tool.evil" \
  >/dev/null 2>&1 &
swapper=$!
attacker=0
planted=0
for ((i = 0; i < swaps; i++)); do
  out=$(as_root "$work/in-temp")
  case $out in *ATTACKER*) attacker=$((attacker + 1)) ;; esac
  case $out in *"from=$shared/Acme"*) planted=$((planted + 1)) ;; esac
done
kill $swapper
wait $swapper 2>/dev/null
swapper=
echo "   starts: $swaps, the other account's script ran: $attacker, ran below its folder: $planted"
check "no start ran the other account's program" test "$attacker" = 0 -a "$planted" = 0
check "nothing of root's in the other account's folder after the loop" nothing_of 0 "$shared/Acme"
rm -rf "$shared/Acme"

echo "== a company folder that is the other account's link to a folder elsewhere"
other mkdir -m 0777 "$other_home/target"
other ln -s "$other_home/target" "$shared/Acme"
out=$(as_root "$work/in-temp")
echo "   $out"
check "root runs from a fresh directory" grep -q "^genuine uid=0 .*from=$shared/onefile_" <<<"$out"
check "nothing made at the link's target" test -z "$(ls -A "$other_home/target")"
check "nothing of root's in the other account's home" nothing_of 0 "$other_home"
rm -f "$shared/Acme"

echo "== root with the other account's HOME (as sudo -E gives)"
out=$(env -i PATH=/usr/bin:/bin HOME="$other_home" TMPDIR="$shared" "$work/default")
echo "   $out"
check "root runs from a fresh directory" grep -q "^genuine uid=0 .*from=$shared/onefile_" <<<"$out"
check "nothing of root's in the other account's home" nothing_of 0 "$other_home"
out=$(env -i PATH=/usr/bin:/bin HOME="$other_home" TMPDIR="$other_home" setpriv --reuid 65534 --regid 65534 --clear-groups -- "$work/default")
echo "   the other account afterwards: $out"
check "the other account's own start keeps its copy in its home" grep -q "^genuine uid=65534 .*from=$other_home/.cache/Acme/Tool/$id/" <<<"$out"

echo "== a running copy whose program added a file to it"
as_root "$work/default" >/dev/null
copy=$root_home/.cache/Acme/Tool/$id
as_root env APP_WRITE=1 APP_SLEEP=4 "$work/default" >"$work/running.out" &
running=$!
for ((i = 0; i < 100; i++)); do
  [ -s "$work/running.out" ] && break
  sleep 0.05
done
sleep 0.2
pid=$(sed -n 's/.*pid=\([0-9]*\).*/\1/p' "$work/running.out")
exe_before=$(readlink "/proc/$pid/exe")
inode_before=$(stat -c %i "$copy" "$copy/bin/app" | tr '\n' ' ')
echo "   running: $(cat "$work/running.out")"
out=$(as_root "$work/default")
echo "   a start meanwhile: $out"
inode_after=$(stat -c %i "$copy" "$copy/bin/app" 2>/dev/null | tr '\n' ' ')
exe_after=$(readlink "/proc/$pid/exe")
check "the start meanwhile runs from a fresh directory" grep -q "^genuine uid=0 .*from=$shared/onefile_" <<<"$out"
check "the running copy keeps its inodes ($inode_before)" test "$inode_before" = "$inode_after"
check "the running program's /proc/PID/exe is unchanged ($exe_after)" test "$exe_before" = "$exe_after" -a "$exe_after" = "$copy/bin/app"
check "the added file stays" test -f "$copy/data/cache.tmp"
wait $running
out=$(as_root "$work/default")
check "once it has ended, the next start replaces the copy and runs from it" grep -q "from=$copy/bin/app" <<<"$out"
check "nothing of root's in the other account's home at the end" nothing_of 0 "$other_home"
check "no fresh directory left" test -z "$(ls "$shared" | grep onefile_)"
echo "failures: $failures"
exit "$failures"
