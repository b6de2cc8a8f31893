#!/usr/bin/env bash
# Builds and installs vl, then sets up and starts the default instance; or
# takes such an installation back.
#
#   scripts/install.sh [PREFIX]                         (default /usr/local; run as root for it)
#   scripts/install.sh --uninstall [--purge] [PREFIX]
#
# The programs land in PREFIX/lib/vl/bin (links in PREFIX/bin), the console's
# pages, templates, help and plugins in PREFIX/lib/vl, the state (registry,
# services, event log) in $VL_ROOT (default /var/lib/vl). The first run
# creates the default instance "vl" in PREFIX/lib/vl/vl, creates and starts
# its service "VL" and prints the address of its administration console and
# its password, once. A later run (an upgrade) stops the running services,
# installs, and starts them again; the default instance stays as it is.
# PREFIX/lib/vl/install_manifest.txt lists every file installed.
#
# --uninstall stops and deletes the services of the installation's engine,
# takes back its registrations and removes every file it installed; the
# instance folders (PREFIX/lib/vl/<instance>: properties, logs, learned data)
# and their registry records in $VL_ROOT stay for a later installation.
# --purge also removes them: PREFIX/lib/vl and $VL_ROOT whole.
#
# VL_BUILD_DIR chooses the build folder (default ./build of the source
# tree; a folder already configured is built as it is configured).
# VL_INSTALL_ACTIONS=0 installs only, without the default instance.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  echo "usage: scripts/install.sh [PREFIX]" >&2
  echo "       scripts/install.sh --uninstall [--purge] [PREFIX]" >&2
  exit 2
}

mode=install
purge=0
prefix=""
while [ $# -gt 0 ]; do
  case "$1" in
    --uninstall) mode=uninstall ;;
    --purge) purge=1 ;;
    -*) usage ;;
    *) [ -z "$prefix" ] || usage; prefix="$1" ;;
  esac
  shift
done
if [ "$purge" = 1 ] && [ "$mode" != uninstall ]; then usage; fi
prefix="${prefix:-/usr/local}"
case "$prefix" in
  /*) ;;
  *) prefix="$(pwd)/$prefix" ;;
esac
while [ "${#prefix}" -gt 1 ] && [ "${prefix%/}" != "$prefix" ]; do prefix="${prefix%/}"; done
dir="$prefix/lib/vl"
state="${VL_ROOT:-/var/lib/vl}"
# Which installation uses the state root: "script DIR" or "package DIR".
record="$state/installation"

# shellcheck source=../installer/debian/other-installation.sh
. "$root/installer/debian/other-installation.sh"

refuse_other() {
  local kind folder
  read -r kind folder <<< "$1"
  case "$kind" in
    package)
      echo "install: the Debian package vl is installed in $folder and keeps its state in $state." >&2
      echo "install: remove it first (apt remove vl: its instances' data stay), or upgrade with the package." >&2 ;;
    script)
      echo "install: vl is installed in $folder by scripts/install.sh and keeps its state in $state." >&2
      echo "install: uninstall it first: scripts/install.sh --uninstall ${folder%/lib/vl}" >&2
      echo "install: (its instances' data stay), or set VL_ROOT to another state folder." >&2 ;;
    *)
      echo "install: the engine of another installation ($folder) has services in $state." >&2
      echo "install: remove that installation first, or set VL_ROOT to another state folder." >&2 ;;
  esac
  exit 1
}

uninstall() {
  local manifest="$dir/install_manifest.txt" vlsc="$dir/bin/vlsc" name program kind file tries
  if [ ! -f "$manifest" ]; then
    echo "install: nothing installed by scripts/install.sh in $prefix ($manifest is missing)" >&2
    exit 1
  fi
  if [ -r "$record" ] && read -r kind file < "$record" && [ "$kind" = package ] && [ "$file" = "$dir" ]; then
    echo "install: $dir belongs to the Debian package vl: remove it with apt remove vl (or apt purge vl)" >&2
    exit 1
  fi
  # The services that run this installation's engine.
  if [ -x "$vlsc" ]; then
    for name in $("$vlsc" list | cut -f1); do
      program="$("$vlsc" config "$name" | sed -n 's/^program=//p')"
      case "$program" in "$dir"/bin/*) ;; *) continue ;; esac
      if ! "$vlsc" stop "$name" >/dev/null; then
        echo "install: the service $name did not stop; nothing was removed" >&2
        exit 1
      fi
      # A service says it has stopped a moment before its process has ended.
      tries=0
      until "$vlsc" delete "$name" 2>/dev/null; do
        tries=$((tries + 1))
        if [ "$tries" -ge 60 ]; then
          "$vlsc" delete "$name" || true
          echo "install: the service $name could not be deleted; nothing else was removed" >&2
          exit 1
        fi
        sleep 0.5
      done
      echo "install: deleted the service $name"
    done
  fi
  # The registrations the installation made.
  if [ -f "$dir/components" ]; then
    while read -r kind file; do
      case "$kind" in
        plugin) "$dir/bin/vlregsvr" -u "$dir/$file" </dev/null >/dev/null 2>&1 ||
                  echo "install: $file was not registered" >&2 ;;
        server) "$dir/bin/$file" --unregserver </dev/null >/dev/null 2>&1 ||
                  echo "install: $file was not registered" >&2 ;;
      esac
    done < "$dir/components"
  fi
  # The manifest's last line has no line end.
  while IFS= read -r file || [ -n "$file" ]; do
    if [ -n "$file" ]; then rm -f -- "$file"; fi
  done < "$manifest"
  rm -f -- "$manifest"
  find "$dir" -depth -type d -empty -delete 2>/dev/null || true
  if [ -r "$record" ] && read -r kind file < "$record" && [ "$kind $file" = "script $dir" ]; then
    rm -f -- "$record"
  fi
  echo "install: vl was uninstalled from $prefix"
  if [ "$purge" = 1 ]; then
    rm -rf -- "$dir"
    echo "install: removed $dir with every instance folder"
    local other
    other="$(vl_other_installation "$dir" "$state" script)"
    if [ -n "$other" ]; then
      echo "install: kept $state: the installation in ${other#* } uses it" >&2
    else
      rm -rf -- "$state"
      echo "install: removed $state (registry, services, event log)"
    fi
  elif [ -d "$dir" ]; then
    echo "install: kept the instance folders in $dir and their records in $state;"
    echo "install: scripts/install.sh --uninstall --purge $prefix removes them"
  fi
}

if [ "$mode" = uninstall ]; then
  uninstall
  exit 0
fi

other="$(vl_other_installation "$dir" "$state" script)"
if [ -n "$other" ]; then refuse_other "$other"; fi

build="${VL_BUILD_DIR:-$root/build}"
"$root/scripts/deps.sh" build
if [ -f "$build/CMakeCache.txt" ]; then
  cmake --build "$build" -j "$(nproc)"
else
  "$root/scripts/build.sh" "$build" -DVL_BUILD_TESTS=OFF
fi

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
# The manifest stays with the installation: an uninstall needs no build.
cp "$build/install_manifest.txt" "$dir/install_manifest.txt"
mkdir -p "$state"
printf 'script %s\n' "$dir" > "$record"

for name in $running; do
  "$dir/bin/vlsc" start "$name" || echo "install: the service $name did not start again" >&2
done

if [ "${VL_INSTALL_ACTIONS:-1}" = 0 ]; then
  exit 0
fi
# The service of an installation that was removed runs a program that is
# gone: this installation makes it again.
program="$("$dir/bin/vlsc" config VL 2>/dev/null | sed -n 's/^program=//p')" || program=""
if [ -n "$program" ] && [ "$program" != "$dir/bin/vl" ] && [ ! -e "$program" ]; then
  "$dir/bin/vlsc" delete VL
fi
if "$dir/bin/vlsc" query VL >/dev/null 2>&1; then
  echo "install: the default instance's service VL exists already and was left as it is"
  exit 0
fi
echo
"$dir/bin/vlinstaller" "INSTALLDIR=$dir"
