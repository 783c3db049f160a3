#!/usr/bin/env bash
# Builds the Debian package of both programs and installs it, in one command, as root on
# Debian 12: installs what building needs (only what is missing), builds the two programs in a
# release build folder of their own (no tests, no benchmarks), makes the package with cpack and
# installs it with apt-get, which also installs the libraries it depends on. The package stage of
# the tests (scripts/ci-package.sh) builds the same package and checks it; docs/packaging.md says
# what goes where.
#
# Usage: bash scripts/install.sh          (as root)
# Environment: JOBS (parallel build jobs, default nproc),
#              SKYFON_INSTALL_BUILD_DIR (build folder, default build-install).
# Remove it again with: apt-get remove --purge skyfon-rds (each user's settings stay).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

say() { echo "install: $*"; }
if [ "$(id -u)" != 0 ]; then
  echo "install: run this as root (it installs packages): sudo bash scripts/install.sh" >&2
  exit 1
fi

build=${SKYFON_INSTALL_BUILD_DIR:-build-install}
case "$build" in /*) ;; *) build="$src/$build" ;; esac
jobs=${JOBS:-$(nproc)}

say "the packages that building needs"
bash scripts/install-deps.sh install

say "building both programs in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSKYFON_BUILD_TESTS=OFF -DSKYFON_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target Skyfon_RDS_2005 Skyfon_RDS_2006

say "making the package"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/packages/skyfon-rds_*.deb)

say "installing $deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb"

say "done: $(dpkg-query -W -f='${Package} ${Version}' skyfon-rds) is installed"
say "  menu entries: Skyfon RDS 2005, Skyfon RDS 2006 (Sound & Video); commands: Skyfon_RDS_2005, Skyfon_RDS_2006"
say "  to use the card, add each user to the group skyfon and have them log in again:"
say "    usermod -aG skyfon <user>"
say "  manual: man Skyfon_RDS_2006; remove: apt-get remove --purge skyfon-rds"
