#!/usr/bin/env bash
# The prebuilt Qt for Windows archives (SKYFON_QT_WINDOWS_ARCHIVES) as scripts/build-qt-windows.sh
# takes them: only the archive of exactly the build it would make here is unpacked, as its own
# cache folder; one whose stamp differs, or that holds files outside its folder, is left alone.
# The archives here are small stand-ins with the real layout (a stamp and bin/qmake).
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
script=$src/scripts/build-qt-windows.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
check() {  # check <what> <command...>
  local what=$1; shift
  if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; failed=1; fi
}

target=x86_64
stamp=$(SKYFON_QT_STAMP_ONLY=1 SKYFON_QT_WINDOWS_CACHE="$work/none" bash "$script" $target) ||
  { echo "FAIL  the script prints no stamp for this machine"; exit 1; }
version=$(sed -n 's/^source //p' <<<"$stamp")
name=qt5-$target-$version-$(sha256sum <<<"$stamp" | cut -c1-8)

# make_archive <folder> <stamp text> [extra member path]
make_archive() {
  local dir=$1 text=$2 extra=${3:-} tree; tree=$(mktemp -d "$work/tree.XXXX")
  mkdir -p "$tree/$name/bin" "$dir"
  printf '%s\n' "$text" >"$tree/$name/skyfon-qt.stamp"
  printf '#!/bin/sh\n' >"$tree/$name/bin/qmake"
  chmod +x "$tree/$name/bin/qmake"
  local members=("$name")
  if [ -n "$extra" ]; then
    mkdir -p "$tree/$(dirname "$extra")"; : >"$tree/$extra"; members+=("$extra")
  fi
  tar -cJf "$dir/$name.tar.xz" -C "$tree" "${members[@]}"
}
# run <archives folder> <cache folder>: prints the prefix the stage would get, or nothing
run() {
  SKYFON_QT_CHECK_ONLY=1 SKYFON_QT_SKIP_INSTALL=1 SKYFON_QT_WINDOWS_ARCHIVES="$1" \
    SKYFON_QT_WINDOWS_CACHE="$2" bash "$script" $target 2>"$2.err" | tail -n 1
}

make_archive "$work/good" "$stamp"
got=$(run "$work/good" "$work/cache1")
check "the matching archive is unpacked as the cache's folder" \
  test "$got" = "$work/cache1/$name" -a -x "$work/cache1/$name/bin/qmake"
check "a second run uses the cache without the archive" \
  test "$(run "$work/empty" "$work/cache1")" = "$work/cache1/$name"

make_archive "$work/other" "${stamp/options /options -feature-something-else }"
check "an archive whose stamp differs is not used" test -z "$(run "$work/other" "$work/cache2")"
check "... and leaves nothing in the cache" test -z "$(ls -A "$work/cache2" 2>/dev/null | grep -v '^\.lock')"
check "... and says why" grep -q "stamp differs" "$work/cache2.err"

make_archive "$work/outside" "$stamp" "elsewhere/file"
check "an archive with files outside its folder is not used" \
  test -z "$(run "$work/outside" "$work/cache3")" -a ! -e "$work/cache3/elsewhere"
check "... and says why" grep -q "holds files outside" "$work/cache3.err"

mkdir -p "$work/unnamed"
check "a folder without this build's archive builds as before (check only: not cached)" \
  test -z "$(run "$work/unnamed" "$work/cache4")"
check "... and names the archive it wanted" grep -q "wanted $name.tar.xz" "$work/cache4.err"

[ "$failed" = 0 ]
