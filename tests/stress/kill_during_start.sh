#!/usr/bin/env bash
# A launcher killed at random moments of its start, as a user's machine ends it from outside
# (SIGKILL to its Windows processes under Wine, as Task Manager ends a process), with both cores
# busy: nothing of a killed run may live on, and the next few normal starts must sweep what the
# killed runs left. Not part of ctest: a run of the defaults takes several minutes.
#
# usage: tests/stress/kill_during_start.sh [--runs N] [--kills N] [--busy N] [--build DIR]
#   --runs N   runs in a row (default 10); each: N kills, then the checks
#   --kills N  kills per run (default 30), each 0 to 0.9 s after a start
#   --busy N   processes that keep a core busy meanwhile (default 2: `yes > /dev/null`)
#   --build D  the Windows build tree (default build/windows), with the e2e test programs built;
#              the packer is build/native's
# The packed program (`--run bin/args.exe`, a windowed launcher) sleeps 400 s; four files of
# 8 MiB beside it make the unpack take a while (few, since under load the 2 s sweep of a start
# gets through only so many files). Each run prints the processes still alive 2 s
# after its last kill and the directories left after each of up to three normal starts; the exit
# status is 0 only when every run ends with none of either. Survivors are ended afterwards.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
runs=10 kills=30 busy=2 build=$top/build/windows
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --kills) kills=$2; shift 2 ;;
    --busy) busy=$2; shift 2 ;;
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    *) sed -n '2,18p' "$0"; exit 2 ;;
  esac
done

pack=$top/build/native/tools/pack/zamrik-pack
program=$(find "$build/tests/e2e/app" -name e2e_console_program.exe | head -1)
[ -x "$pack" ] && [ -n "$program" ] || { echo "build the native packer and the Windows e2e tests first" >&2; exit 2; }

work=$build/stress
prefix=$work/wine-prefix
exe_name=zamrik-stress.exe
exe=$work/$exe_name
export ZAMRIK_WINEPREFIX=$prefix
wine_run=$top/cmake/wine-run.sh

rm -rf "$work/app"
mkdir -p "$work/app/bin" "$work/app/data"
cp "$program" "$work/app/bin/args.exe"
for i in 1 2 3 4; do head -c 8388608 /dev/urandom > "$work/app/data/part$i.bin"; done
"$pack" build "$work/app" -o "$exe" --run bin/args.exe --windowed >/dev/null

# The processes of this prefix: unix id, then the command line.
prefix_processes() {
  local pid
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    grep -qzx "WINEPREFIX=$prefix" "/proc/$pid/environ" 2>/dev/null || continue
    printf '%s %s\n' "$pid" "$(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null)"
  done
}
# What a run leaves alive: the launcher's processes and the program's, by their command lines.
run_processes() { prefix_processes | grep -E "$exe_name|args\.exe|onefile_" || true; }
end_processes() { local ids; ids=$(awk '{print $1}'); [ -z "$ids" ] || kill -KILL $ids 2>/dev/null || true; }

# A first start makes the prefix, and with it the temporary directory.
"$wine_run" "$exe" exit 0 >/dev/null 2>&1 || true
temp=$(ls -d "$prefix"/drive_c/users/*/Temp | grep -v /Public/ | head -1)
directories() { find "$temp" -maxdepth 1 -name 'onefile_*' | wc -l; }

busy_ids=()
for _ in $(seq 1 "$busy"); do yes > /dev/null & busy_ids+=($!); done
trap '((${#busy_ids[@]})) && kill "${busy_ids[@]}" 2>/dev/null || true' EXIT

failed=0
for run in $(seq 1 "$runs"); do
  for _ in $(seq 1 "$kills"); do
    delay=$(awk -v r="$RANDOM" 'BEGIN { printf "%.3f", r / 32767 * 0.9 }')
    "$wine_run" "$exe" sleep 400000 >/dev/null 2>&1 &
    started=$!
    sleep "$delay"
    # The launcher first, at the moment drawn (the started process becomes it), then whatever
    # other process of it the scan still finds.
    kill -KILL "$started" 2>/dev/null || true
    { prefix_processes | grep -F "$exe_name" || true; } | end_processes
    wait "$started" 2>/dev/null || true
  done 2>/dev/null  # the shell's word on each killed job
  sleep 2
  alive=$(run_processes)
  # A process still in Wine's own start-up (its command line still the loader's) whose Windows
  # side the job has ended can take seconds more under this load to find that out and exit:
  # looked at again later, so that the report tells such a one from a survivor.
  later=$alive
  if [ -n "$alive" ]; then sleep 10; later=$(run_processes); fi
  left=$(directories)
  after=()
  for _ in 1 2 3; do
    "$wine_run" "$exe" exit 0 >/dev/null 2>&1 || true
    after+=("$(directories)")
    [ "${after[-1]}" = 0 ] && break
  done
  count() { [ -z "$1" ] && echo 0 || echo "$1" | wc -l; }
  echo "run $run: $kills kills, load $(cut -d' ' -f1 /proc/loadavg); alive 2 s after: $(count "$alive")" \
       "(12 s after: $(count "$later")); directories after the kills: $left, after each normal start: ${after[*]}"
  if [ -n "$alive" ] || [ "${after[-1]}" != 0 ]; then
    failed=1
    [ -z "$alive" ] || echo "$alive" | sed 's/^/  alive 2 s after: /'
    [ -z "$later" ] || echo "$later" | while read -r id line; do
      echo "  alive 12 s after: $id $line"
      echo "    $(grep -E '^(State|Threads)' "/proc/$id/status" 2>/dev/null | tr '\t\n' '  ')wchan $(cat "/proc/$id/wchan" 2>/dev/null)"
    done
    echo "$later" | end_processes
    sleep 1
    find "$temp" -maxdepth 1 -name 'onefile_*' -exec rm -rf {} +
  fi
done
exit $failed
