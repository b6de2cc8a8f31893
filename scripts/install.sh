#!/usr/bin/env bash
# Builds and installs vl, then sets up and starts the default instance.
#
#   scripts/install.sh [PREFIX]      (default /usr/local; run as root for it)
#
# The programs land in PREFIX/lib/vl/bin (links in PREFIX/bin), the console's
# pages, templates, help and plugins in PREFIX/lib/vl, the state (registry,
# services, event log) in $VL_ROOT (default /var/lib/vl). The first run
# creates the default instance "vl" in PREFIX/lib/vl/vl, creates and starts
# its service "VL" and prints the address of its administration console and
# its password, once. A later run (an upgrade) stops the running services,
# installs, and starts them again; the default instance stays as it is.
#
# VL_BUILD_DIR chooses the build folder (default ./build of the source
# tree; a folder already configured is built as it is configured).
# VL_INSTALL_ACTIONS=0 installs only, without the default instance.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="${1:-/usr/local}"
build="${VL_BUILD_DIR:-$root/build}"
case "$prefix" in
  /*) ;;
  *) prefix="$(pwd)/$prefix" ;;
esac

"$root/scripts/deps.sh" build
if [ -f "$build/CMakeCache.txt" ]; then
  cmake --build "$build" -j "$(nproc)"
else
  "$root/scripts/build.sh" "$build" -DVL_BUILD_TESTS=OFF
fi

dir="$prefix/lib/vl"
# Programs that run cannot be replaced: the running services stop for the
# installation and start again afterwards.
running=""
if [ -x "$dir/bin/vlsc" ]; then
  running="$("$dir/bin/vlsc" list 2>/dev/null | awk -F '\t' '$2 != "STOPPED" { print $1 }')" || running=""
  for name in $running; do
    "$dir/bin/vlsc" stop "$name"
  done
fi

cmake --install "$build" --prefix "$prefix"

for name in $running; do
  "$dir/bin/vlsc" start "$name" || echo "install: the service $name did not start again" >&2
done

if [ "${VL_INSTALL_ACTIONS:-1}" = 0 ]; then
  exit 0
fi
if "$dir/bin/vlsc" query VL >/dev/null 2>&1; then
  echo "install: the default instance's service VL exists already and was left as it is"
  exit 0
fi
echo
"$dir/bin/vlinstaller" "INSTALLDIR=$dir"
