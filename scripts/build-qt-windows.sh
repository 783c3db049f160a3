#!/usr/bin/env bash
# Builds Qt 5.15 for Windows (static, only what the two programs use) from Debian 12's own
# qtbase source package with Debian's MinGW-w64 compiler, into a cache folder outside the
# checkout that later runs reuse.
#
# Usage: scripts/build-qt-windows.sh <i686|x86_64>
#   i686    the product's target (32-bit programs)
#   x86_64  the test vehicle where 32-bit programs cannot run
# Prints the Qt prefix (the folder to pass in CMAKE_PREFIX_PATH) as its last line.
#
# Environment:
#   SKYFON_QT_WINDOWS_CACHE  cache folder (default ${XDG_CACHE_HOME:-$HOME/.cache}/skyfon/qt-windows)
#   JOBS                     parallel build jobs (default: nproc)
#   SKYFON_QT_CHECK_ONLY=1   only say whether a usable build is cached (exit 0) or not (exit 3)
#   SKYFON_QT_ESTIMATE_ONLY=1  only print how many seconds a build takes here with JOBS jobs
#   SKYFON_QT_SKIP_INSTALL=1 do not touch packages
#   SKYFON_QT_STAMP_ONLY=1   only print the stamp of the build this script would make here from
#                            the source version the package index offers
#   SKYFON_QT_WINDOWS_ARCHIVES  a folder of prebuilt archives made by this script
#                            (qt5-<target>-<version>-<options hash>.tar.xz, each holding the cache
#                            folder of that name); one is unpacked into the cache instead of
#                            building, when its stamp equals what this script would build here
#
# A cached build is reused when its stamp matches the source version, the target, the compiler
# and this script's configure options; anything else is rebuilt from the source.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

target=${1:-}
case "$target" in
  i686|x86_64) ;;
  *) echo "usage: $0 <i686|x86_64>" >&2; exit 2 ;;
esac
triplet=$target-w64-mingw32
cache=${SKYFON_QT_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/skyfon/qt-windows}
jobs=${JOBS:-$(nproc)}
package=qtbase-opensource-src

say() { echo "build-qt-windows ($target): $*" >&2; }

# How long a build takes here: configuring runs on one core, compiling and installing spread over
# the jobs. Each build records what it measured on this machine, taken back to an idle machine
# (timing.<target> in the cache: configure seconds, then core-seconds of compiling), and the next
# estimate starts from that record. Without one: the development machine's figures (about 200 s
# and 3500 core-seconds). A machine busy with other work is slower: the estimate grows with the
# load average (a loaded 4-core machine took 572 s to configure and 41 minutes in all with 4 jobs,
# where the fixed figures said 17 minutes).
timing_file=$cache/timing.$target
configure_s=200
core_s=3500
if [ -r "$timing_file" ]; then
  read -r recorded_configure recorded_core <"$timing_file" || true
  [[ "${recorded_configure:-}" =~ ^[0-9]+$ ]] && configure_s=$recorded_configure
  [[ "${recorded_core:-}" =~ ^[0-9]+$ ]] && core_s=$recorded_core
fi
cores=$(nproc)
load=$(cut -d' ' -f1 /proc/loadavg 2>/dev/null | cut -d. -f1)
load=${load:-0}
# The share of the cores this build gets: its jobs against the jobs and the load already there.
effective_jobs=$(( jobs * cores / (jobs + load > cores ? jobs + load : cores) ))
[ "$effective_jobs" -ge 1 ] || effective_jobs=1
estimate=$(( configure_s * (cores + load) / cores + core_s / effective_jobs ))
if [ "${SKYFON_QT_ESTIMATE_ONLY:-0}" = 1 ]; then
  echo "$estimate"
  exit 0
fi
fail() { say "$*"; exit 1; }

# Everything the programs do not use is left out: no OpenGL, no D-Bus, no SQL, no XML, no test
# library, no concurrent module, no image formats beyond PNG, no SSL. Network stays for the
# local socket of the remote channel (a named pipe on Windows).
configure_options=(
  -xplatform win32-g++ -device-option "CROSS_COMPILE=$triplet-"
  -static -release -opensource -confirm-license
  -nomake examples -nomake tests
  -no-opengl -no-dbus -no-icu -no-sql-sqlite -no-feature-sql
  -no-feature-xml -no-feature-testlib -no-feature-concurrent
  # Debian's source leaves out the tablet header the Windows tablet support needs.
  -no-feature-tabletevent
  -no-openssl -no-feature-bearermanagement -no-feature-networkdiskcache
  # Widgets and dialogs the window never shows (printing, files, fonts, colours, item views
  # beyond the lists, graphics view, undo, calendars).
  -no-feature-printer -no-feature-printdialog -no-feature-printpreviewdialog
  -no-feature-printpreviewwidget -no-feature-colordialog -no-feature-fontdialog
  -no-feature-filedialog -no-feature-wizard -no-feature-mdiarea -no-feature-calendarwidget
  -no-feature-datetimeedit -no-feature-dockwidget -no-feature-undocommand -no-feature-undostack
  -no-feature-undogroup -no-feature-undoview -no-feature-graphicsview -no-feature-graphicseffect
  -no-feature-syntaxhighlighter -no-feature-textbrowser -no-feature-fontcombobox
  -no-feature-dial -no-feature-lcdnumber -no-feature-splashscreen -no-feature-keysequenceedit
  -no-feature-columnview -no-feature-treewidget -no-feature-tablewidget
  -qt-zlib -qt-libpng -qt-pcre -qt-harfbuzz
  -no-freetype -no-libjpeg -no-gif -no-fontconfig
)

compiler=/usr/bin/$triplet-g++-posix
compiler_version() { "$compiler" -dumpversion 2>/dev/null || echo none; }

stamp_text() {
  printf 'source %s\ntarget %s\ncompiler %s\noptions %s\n' \
    "$1" "$triplet" "$(compiler_version)" "${configure_options[*]}"
}

# --- cached? ----------------------------------------------------------------------------------
# The cache holds one build per target; its stamp names the source version it came from.
cached_prefix() {
  local d
  for d in "$cache"/qt5-"$target"-*; do
    [ -f "$d/skyfon-qt.stamp" ] && [ -x "$d/bin/qmake" ] || continue
    local version; version=$(sed -n 's/^source //p' "$d/skyfon-qt.stamp")
    if [ "$(cat "$d/skyfon-qt.stamp")" = "$(stamp_text "$version")" ]; then
      echo "$d"; return 0
    fi
  done
  return 1
}

if prefix=$(cached_prefix); then
  say "using the cached build in $prefix"
  echo "$prefix"
  exit 0
fi

# --- a prebuilt archive? ----------------------------------------------------------------------
# The source version this script would build: the one the package index offers (Debian builds
# the Qt libraries from this source package, with its version), read without a deb-src entry.
offered_version() {
  apt-cache show --no-all-versions libqt5core5a 2>/dev/null |
    awk '/^Source: / { s = $2 } /^Version: / { v = $2 }
         END { if (s == "'"$package"'" && v != "") print v }'
}
# Unpacks the archive of exactly this build, if the folder holds one: its name carries the
# version and the hash of the stamp, and the stamp inside must equal this machine's (the same
# compiler version too). Every member must lie inside the folder of that name. Prints the prefix.
from_archive() {
  local dir=${SKYFON_QT_WINDOWS_ARCHIVES:-}
  [ -n "$dir" ] || return 1
  [ -d "$dir" ] || { say "SKYFON_QT_WINDOWS_ARCHIVES=$dir is no folder"; return 1; }
  local version; version=$(offered_version)
  [ -n "$version" ] || { say "the package index names no $package version: no archive used"; return 1; }
  if [ ! -x "$compiler" ] && [ "${SKYFON_QT_SKIP_INSTALL:-0}" != 1 ]; then
    bash "$here/install-deps.sh" qt-windows-$target >&2 || return 1
  fi
  local name; name=qt5-$target-$version-$(stamp_text "$version" | sha256sum | cut -c1-8)
  local archive=$dir/$name.tar.xz
  if [ ! -f "$archive" ]; then
    say "no archive of this build in $dir (wanted $name.tar.xz)"
    return 1
  fi
  mkdir -p "$cache"
  exec 9>"$cache/.lock-$target"
  flock 9
  if cached_prefix; then return 0; fi   # another run unpacked it meanwhile
  local members; members=$(tar -tJf "$archive") || { say "$archive cannot be read"; return 1; }
  if ! awk -v n="$name" '!(($0 == n || index($0, n "/") == 1) && $0 !~ /(^|\/)\.\.(\/|$)/) { bad = 1 }
                         END { exit bad }' <<<"$members"; then
    say "$archive holds files outside $name/: not used"
    return 1
  fi
  local unpack=$cache/.unpack-$target
  rm -rf "$unpack" && mkdir -p "$unpack"
  if ! tar -xJf "$archive" -C "$unpack" --no-same-owner; then
    rm -rf "$unpack"; say "$archive cannot be unpacked"; return 1
  fi
  if [ "$(cat "$unpack/$name/skyfon-qt.stamp" 2>/dev/null)" != "$(stamp_text "$version")" ] ||
     [ ! -x "$unpack/$name/bin/qmake" ]; then
    rm -rf "$unpack"; say "$archive is not the build this script makes here (its stamp differs)"
    return 1
  fi
  rm -rf "${cache:?}/$name"
  mv "$unpack/$name" "$cache/$name"
  rm -rf "$unpack"
  say "unpacked $archive"
  echo "$cache/$name"
}
if [ "${SKYFON_QT_STAMP_ONLY:-0}" = 1 ]; then
  version=$(offered_version)
  [ -n "$version" ] || fail "the package index names no $package version"
  stamp_text "$version"
  exit 0
fi
if prefix=$(from_archive); then
  say "using the prebuilt build in $prefix"
  echo "$prefix"
  exit 0
fi

if [ "${SKYFON_QT_CHECK_ONLY:-0}" = 1 ]; then
  say "no usable build in $cache"
  exit 3
fi

# One build per target at a time: a second run waits for the first and then takes its result.
mkdir -p "$cache"
exec 9>"$cache/.lock-$target"
if ! flock -n 9; then
  say "another run is building Qt for $target; waiting for it"
  flock 9
fi
if prefix=$(cached_prefix); then
  say "using the build the other run made: $prefix"
  echo "$prefix"
  exit 0
fi

# --- packages ---------------------------------------------------------------------------------
if [ "${SKYFON_QT_SKIP_INSTALL:-0}" != 1 ]; then
  bash "$here/install-deps.sh" qt-windows-$target >&2
fi
[ -x "$compiler" ] || fail "$compiler is missing (package g++-mingw-w64-${target/_/-}-posix)"

# --- source -----------------------------------------------------------------------------------
# apt-get source needs a deb-src entry. One is added beside each Debian deb entry, with the same
# addresses, suites and key, unless the source is already reachable.
mkdir -p "$cache/src"
if ! apt-get source --print-uris "$package" >/dev/null 2>&1; then
  list=/etc/apt/sources.list.d/skyfon-deb-src.sources
  say "adding deb-src entries ($list) and refreshing the package lists"
  : >"$list.new"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*deb/ && /debian/ {
           sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
      /etc/apt/sources.list.d/debian.sources >>"$list.new"
  fi
  if [ -f /etc/apt/sources.list ]; then
    awk '$1 == "deb" && /debian/ {
           uri = ""; for (i = 2; i <= NF; ++i) if ($i ~ /^[a-z]+:\/\//) { uri = i; break }
           if (!uri) next
           comps = ""; for (i = uri + 2; i <= NF; ++i) comps = comps " " $i
           printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:%s\n\n", $uri, $(uri + 1), comps
         }' /etc/apt/sources.list >>"$list.new"
  fi
  [ -s "$list.new" ] || { rm -f "$list.new"; fail "no Debian deb entry to copy into a deb-src entry"; }
  mv "$list.new" "$list"
  apt-get update -q >&2
fi

# The source files and their SHA-256 sums as the signed package index gives them.
uris=$(apt-get source --print-uris "$package" | grep "^'")
[ -n "$uris" ] || fail "apt-get source names no files for $package"
dsc=$(awk '{ print $2 }' <<<"$uris" | grep '\.dsc$')
version=$(sed -n 's/^[^_]*_\(.*\)\.dsc$/\1/p' <<<"$dsc")
say "source $package $version"

cd "$cache/src"
index_sums() { awk '{ sub(/^SHA256:/, "", $4); print $4 "  " $2 }' <<<"$uris"; }
if ! index_sums | sha256sum --quiet -c - >/dev/null 2>&1; then
  say "fetching the source package"
  apt-get source --download-only "$package" >&2
fi
# Every file must match the index's sum (the index is signed by Debian's archive key, which
# apt checked), and the .dsc's own list of sums must match the files it names.
if ! index_sums | sha256sum --quiet -c -; then
  index_sums | awk '{ print $2 }' | xargs rm -f
  fail "the fetched source does not match the package index: removed it; run again"
fi
awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF == 3 { print $1 "  " $3 }' \
    "$dsc" | sha256sum --quiet -c - || fail "the files do not match $dsc"
say "verified $dsc and the files it names against the signed package index"

# --- build ------------------------------------------------------------------------------------
# The folder names the options too, so that a build with other options never replaces one that
# another run may be using.
prefix=$cache/qt5-$target-$version-$(stamp_text "$version" | sha256sum | cut -c1-8)
work=$cache/build-$target
rm -rf "$work" "$prefix"
mkdir -p "$work"
say "unpacking"
dpkg-source --no-check -x "$cache/src/$dsc" "$work/src" >/dev/null
# The mkspec calls $(CROSS_COMPILE)g++: the posix thread model, as the project's toolchain uses.
mkdir -p "$work/bin"
for tool in gcc g++; do ln -sf "/usr/bin/$triplet-$tool-posix" "$work/bin/$triplet-$tool"; done
export PATH=$work/bin:$PATH

say "building with $jobs jobs: about $(( estimate / 60 )) minutes on this machine's kind of core"
started=$(date +%s)
mkdir -p "$work/obj"
cd "$work/obj"
"$work/src/configure" -prefix "$prefix" "${configure_options[@]}" >"$work/configure.log" 2>&1 \
  || { tail -30 "$work/configure.log" >&2; fail "configure failed (log: $work/configure.log)"; }
configured=$(date +%s)
say "configured in $(( configured - started )) s"
make -j"$jobs" >"$work/make.log" 2>&1 \
  || { tail -40 "$work/make.log" >&2; fail "make failed (log: $work/make.log)"; }
make install >"$work/install.log" 2>&1 \
  || { tail -20 "$work/install.log" >&2; fail "make install failed (log: $work/install.log)"; }
# What this build took, taken back to an idle machine with the load it started under, for the
# next estimate.
measured_core=$(( ($(date +%s) - configured) * effective_jobs ))
measured_configure=$(( (configured - started) * cores / (cores + load) ))
echo "$measured_configure $measured_core" >"$timing_file"
stamp_text "$version" >"$prefix/skyfon-qt.stamp"
say "built and installed in $(( $(date +%s) - started )) s: $prefix ($(du -sh "$prefix" | cut -f1))"
cd "$cache"
rm -rf "$work"
echo "$prefix"
