#!/usr/bin/env bash
# Start-up of the Windows programs under Wine beside a trivial Win32 window (trivial_window.c,
# built here with MinGW for the programs' machine) and an empty Qt window of the same build
# (bare_qt_window.cpp, the toolkit's own floor: skyfon_bare_qt_window.exe), each started the
# same way: `wine <file>` in an X session of its own (Xvfb and openbox) with Wine's server
# already up, one after the other, several times. A start's time runs from the moment `wine` is
# started to the moment the window manager takes the program's first window (the root's
# _NET_CLIENT_LIST changes: xprop -spy, no polling of the display); then the window is closed as
# a user does (Alt+F4) and its end awaited.
# The programs run on the simulated card with an empty store (SKYFON_DRIVER=sim, io space).
#
# Usage: bench/wine_startup/wine-startup-bench.sh <build folder> [runs]
#        SKYFON_WINE_STARTUP_PROGRAMS="2006": only these builds' programs (default both);
#        SKYFON_WINE_STARTUP_DLLS="d3d9=": more of Wine's DLL overrides for every start (to see
#        what a library costs, e.g. the toolkit's Direct3D probe without Direct3D);
#        SKYFON_WINE_STARTUP_REFERENCE=<another build folder>: its Skyfon_RDS_2006.exe is started
#        as well, in the same run (an earlier build, for a figure before and after a change).
#   <build folder>: a Windows build with ui/main/Skyfon_RDS_2005.exe and Skyfon_RDS_2006.exe
#   (scripts/ci-windows-app.sh), and ui/main/skyfon_bare_qt_window.exe where it has one (built
#   here when the folder has its target). The table goes to standard output, the details (each
#   start's time, the programs' logs) to <build folder>/wine-startup. Where this machine cannot
#   start 32-bit programs, the runs go to the QEMU machine (scripts/wine-guest.sh;
#   SKYFON_GUEST_CPUS, SKYFON_GUEST_MEMORY). Default 5 runs of each.
#   (--inside <build folder> <output folder> <runs>: the runs themselves, in the machine that
#   starts the programs.)
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
. "$src/scripts/x-session.sh"

if [ "${1:-}" != --inside ]; then
  bdir=$(realpath -e "${1:?usage: wine-startup-bench.sh <build folder> [runs]}") || exit 2
  runs=${2:-5}
  exe=$bdir/ui/main/Skyfon_RDS_2006.exe
  case "$(pe_machine "$exe")" in
    x86) cc=i686-w64-mingw32-gcc ;;
    amd64) cc=x86_64-w64-mingw32-gcc ;;
    *) echo "wine-startup-bench: $exe is not an x86 or amd64 Windows program" >&2; exit 2 ;;
  esac
  out=$bdir/wine-startup
  mkdir -p "$out/bin"
  "$cc" -O2 -Wall -Wextra -Werror -mwindows -s "$src/bench/wine_startup/trivial_window.c" \
    -o "$out/bin/trivial_window.exe" || { echo "wine-startup-bench: building the trivial window failed" >&2; exit 1; }
  if [ ! -e "$bdir/ui/main/skyfon_bare_qt_window.exe" ] && [ -e "$bdir/build.ninja" ]; then
    cmake --build "$bdir" --target skyfon_bare_qt_window >/dev/null 2>&1 ||
      echo "wine-startup-bench: the empty Qt window did not build; measured without it" >&2
  fi
  ref=${SKYFON_WINE_STARTUP_REFERENCE:+$(realpath -e "$SKYFON_WINE_STARTUP_REFERENCE")}
  flavour=$(bash "$src/scripts/windows-flavour.sh") || { echo "$flavour" >&2; exit 1; }
  if [ "${flavour%%:*}" = win32-guest ] && [ "$(pe_machine "$exe")" = x86 ]; then
    SKYFON_GUEST_SHARES=$bdir${ref:+:$ref} bash "$src/scripts/wine-guest.sh" "$out/guest" \
      env WINEPREFIX=/root/wineprefix SKYFON_WINE_STARTUP_REFERENCE="$ref" \
      SKYFON_WINE_STARTUP_DLLS="${SKYFON_WINE_STARTUP_DLLS:-}" \
      SKYFON_WINE_STARTUP_PROGRAMS="${SKYFON_WINE_STARTUP_PROGRAMS:-2005 2006}" bash bench/wine_startup/wine-startup-bench.sh --inside "$bdir" "$out/guest" "$runs" \
      >/dev/null
    status=$?
    grep -vE '^(==|wine-guest)' "$out/guest/guest.log" | grep -E '^(\||[A-Z])' || true
    exit "$status"
  fi
  SKYFON_WINE_STARTUP_REFERENCE=$ref exec bash "$0" --inside "$bdir" "$out" "$runs"
fi

# --- the runs ----------------------------------------------------------------------------------
bdir=$2
out=$3
runs=$4
mkdir -p "$out" || exit 1
case "$(pe_machine "$bdir/ui/main/Skyfon_RDS_2006.exe")" in
  x86) export WINEARCH=win32; wine=$(command -v wine) ;;
  *) export WINEARCH=win64; wine=/usr/lib/wine/wine64 ;;
esac
trivial=$bdir/wine-startup/bin/trivial_window.exe
bare=$bdir/ui/main/skyfon_bare_qt_window.exe
overrides="mscoree,mshtml=;winemenubuilder.exe=d"
[ -z "${SKYFON_WINE_STARTUP_DLLS:-}" ] || overrides+=";$SKYFON_WINE_STARTUP_DLLS"
export WINEPREFIX=${WINEPREFIX:-$out/wineprefix} WINEDEBUG=-all WINEDLLOVERRIDES=$overrides
tmp=$(mktemp -d)
wm_pid=""
cleanup() {
  timeout 20 wineserver -k 2>/dev/null
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
export XDG_CACHE_HOME=$tmp/cache
start_xvfb "$tmp" || { echo "wine-startup-bench: Xvfb did not start" >&2; exit 1; }
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
XDG_CONFIG_HOME="$tmp/wm-config" openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
wm_pid=$!
timeout 300 sh -c 'until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
                    sleep 0.1; done' || { echo "wine-startup-bench: openbox did not take the display" >&2; exit 1; }
# The prefix, with its server up for all the starts (scripts/wine-prefix.sh).
bash "$src/scripts/wine-prefix.sh" "$wine" "${SKYFON_GUEST_KEPT:-}" "${SKYFON_GUEST_NEW:-}" || exit 1

now_ms() { local t=${EPOCHREALTIME/./}; echo $(( t / 1000 )); }
# start_once <name> <caption pattern> <file> [arguments]: one start; prints its time in ms.
start_once() {
  local name=$1 caption=$2 file=$3 spy=$tmp/spy pid spy_pid reader_pid t0 first line ms="" id title; shift 3
  : >"$spy"
  # Each change of the managed windows' list, stamped as it arrives.
  rm -f "$tmp/fifo"; mkfifo "$tmp/fifo"
  xprop -spy -root _NET_CLIENT_LIST >"$tmp/fifo" 2>/dev/null &
  spy_pid=$!
  while IFS= read -r line; do echo "${EPOCHREALTIME/./} $line"; done <"$tmp/fifo" >"$spy" &
  reader_pid=$!
  for _ in $(seq 300); do [ -s "$spy" ] && break; sleep 0.05; done
  first=$(head -n 1 "$spy" | cut -d' ' -f2-)
  t0=${EPOCHREALTIME/./}
  HE_T0=${t0}000 SKYFON_DRIVER=sim SKYFON_SIM_CARD=io "$wine" "$file" "$@" >>"$out/$name.log" 2>&1 &
  pid=$!
  for _ in $(seq 6000); do  # up to 10 minutes in steps of 0.1 s, ended by the window
    line=$(awk -v first="$first" '{ t = $1; line = $0; sub(/^[0-9]+ /, "", line); if (line != first) { print t; exit } }' "$spy")
    [ -n "$line" ] && { ms=$(( (line - t0) / 1000 )); break; }
    alive "$pid" || { wait "$pid"; echo "(ended with status $? before its window)" >>"$out/$name.log"; break; }
    sleep 0.1
  done
  kill "$spy_pid" 2>/dev/null; wait "$spy_pid" "$reader_pid" 2>/dev/null
  id=$(timeout 60 xdotool search --onlyvisible --name "$caption" 2>/dev/null | head -n 1)
  title=""
  [ -n "$id" ] && title=$(timeout 60 xdotool getwindowname "$id" 2>/dev/null)
  if [ -z "$ms" ] || [ -z "$id" ]; then
    echo "wine-startup-bench: $name: no window named /$caption/ (${ms:+after $ms ms; }spy: $(tr '\n' ' ' <"$spy" | cut -c1-200); log: $(tail -n 3 "$out/$name.log" | tr '\n' ' '))" >&2
    kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    return 1
  fi
  timeout 30 xdotool windowactivate --sync "$id" >/dev/null 2>&1
  timeout 30 xdotool key --clearmodifiers alt+F4
  # The close is not measured: a program that is still busy with it after 30 s is ended.
  for _ in $(seq 300); do alive "$pid" || break; sleep 0.1; done
  if alive "$pid"; then
    echo "$name: still running 30 s after its close; killed" >>"$out/$name.log"
    kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null
  echo "$name $ms $title" >>"$out/starts.txt"
  echo "$ms"
}

: >"$out/starts.txt"
declare -A times=()
read -r -a gens <<<"${SKYFON_WINE_STARTUP_PROGRAMS:-2005 2006}"
names=(trivial)
[ -e "$bare" ] && names+=(bare)
names+=("${gens[@]}")
ref=${SKYFON_WINE_STARTUP_REFERENCE:-}
[ -n "$ref" ] && names+=(reference)
# One start of each first, not counted: the files come into the page cache.
for name in "${names[@]}"; do
  case $name in
    trivial) start_once warm-$name '^Trivial window$' "$trivial" >/dev/null ;;
    bare) start_once warm-$name '^Bare Qt window$' "$bare" >/dev/null ;;
    reference) start_once warm-$name "^Skyfon 2006" "$ref/ui/main/Skyfon_RDS_2006.exe" >/dev/null ;;
    *) start_once warm-$name "^Skyfon $name" "$bdir/ui/main/Skyfon_RDS_$name.exe" >/dev/null ;;
  esac
done
for _ in $(seq "$runs"); do
  for name in "${names[@]}"; do
    case $name in
      trivial) ms=$(start_once "$name" '^Trivial window$' "$trivial") ;;
      bare) ms=$(start_once "$name" '^Bare Qt window$' "$bare") ;;
      reference) ms=$(start_once "$name" "^Skyfon 2006" "$ref/ui/main/Skyfon_RDS_2006.exe") ;;
      *) ms=$(start_once "$name" "^Skyfon $name" "$bdir/ui/main/Skyfon_RDS_$name.exe") ;;
    esac || exit 1
    times[$name]="${times[$name]:-} $ms"
  done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
span() { tr ' ' '\n' | grep . | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo " to " hi }'; }
base=$(median <<<"${times[trivial]}")
echo "Windows start-up under Wine ($WINEARCH, $(nproc) processors; $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), $runs starts each, interleaved; ms from 'wine <file>' to the window taken by the window manager"
ratio() { awk -v a="$1" -v b="$base" 'BEGIN { printf "%.2f", a / b }'; }
head="| | trivial Win32 window |"; rule="|---|---|"
med="| median (ms) | $base |"; rng="| range (ms) | $(span <<<"${times[trivial]}") |"
rat="| **ratio to the trivial window** (goal <= 1.5) | 1.00 |"
if [ -n "${times[bare]:-}" ]; then
  head+=" empty Qt window |"; rule+="---|"
  med+=" $(median <<<"${times[bare]}") |"; rng+=" $(span <<<"${times[bare]}") |"
  rat+=" $(ratio "$(median <<<"${times[bare]}")") |"
fi
for gen in "${gens[@]}"; do
  head+=" Skyfon_RDS_$gen |"; rule+="---|"
  med+=" $(median <<<"${times[$gen]}") |"; rng+=" $(span <<<"${times[$gen]}") |"
  rat+=" **$(ratio "$(median <<<"${times[$gen]}")")** |"
done
printf '%s\n' "$head" "$rule" "$med" "$rng" "$rat"
if [ -n "$ref" ]; then
  echo "Reference build ($ref), Skyfon_RDS_2006: median $(median <<<"${times[reference]}") ms" \
       "(range $(span <<<"${times[reference]}")), ratio $(ratio "$(median <<<"${times[reference]}")")"
fi
