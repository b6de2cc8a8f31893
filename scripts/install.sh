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
# and their registry records in $VL_ROOT stay for a later installation,
# which finds them (PREFIX/lib/vl/install_kept.txt names what stayed).
# --purge also removes them, also after a plain --uninstall: what stayed in
# PREFIX/lib/vl and $VL_ROOT whole. Either leaves no empty PREFIX/bin,
# PREFIX/lib or PREFIX that the installation made
# (PREFIX/lib/vl/install_folders.txt).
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
given=""
while [ $# -gt 0 ]; do
  case "$1" in
    --uninstall) mode=uninstall ;;
    --purge) purge=1 ;;
    -*) usage ;;
    *) [ -z "$given" ] || usage; given=1; prefix="$1" ;;
  esac
  shift
done
if [ "$purge" = 1 ] && [ "$mode" != uninstall ]; then usage; fi
if [ -z "$given" ]; then prefix=/usr/local; fi
# PREFIX written out plainly ("..", "." and repeated "/" taken away): what
# is removed is found under it, so it is never empty and never "/".
if [ -n "$prefix" ]; then prefix="$(realpath -ms -- "$prefix")"; fi
if [ -z "$prefix" ] || [ "$prefix" = / ]; then
  echo "install: PREFIX must name a folder other than /" >&2
  exit 2
fi
dir="$prefix/lib/vl"
state="${VL_ROOT:-/var/lib/vl}"
# Which installation uses the state root: "script DIR" or "package DIR";
# "kept DIR" when an uninstalled one left its instances in DIR, and
# "uninstalled DIR" when it left none: a purge later still takes the state.
record="$state/installation"
# What the installation made around its install folder, and what an
# uninstall left in it.
folders="$dir/install_folders.txt"
kept="$dir/install_kept.txt"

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

# Whether the state root's record names the install folder as one of the
# kinds given.
recorded() {
  local k f want
  { [ -r "$record" ] && read -r k f < "$record" && [ "$f" = "$dir" ]; } || return 1
  for want in "$@"; do
    if [ "$k" = "$want" ]; then return 0; fi
  done
  return 1
}

# Takes away the install folder when it is empty, then those of PREFIX,
# PREFIX/bin and PREFIX/lib that install_folders.txt names and that are
# empty, deepest first.
remove_made_folders() {
  local made=() f line
  if [ -f "$folders" ]; then
    while IFS= read -r line || [ -n "$line" ]; do made+=("$line"); done < "$folders"
  fi
  rm -f -- "$folders"
  rmdir -- "$dir" 2>/dev/null || true
  for f in "$prefix/bin" "$prefix/lib" "$prefix"; do
    for line in "${made[@]}"; do
      if [ "$line" = "$f" ]; then rmdir -- "$f" 2>/dev/null || true; fi
    done
  done
}

# The state root goes with a purge, unless it holds the instances of the
# Debian package (removed, not purged: apt purge takes them).
purge_state() {
  local kind file
  if [ -r "$record" ] && read -r kind file < "$record" && [ "$kind" = package ]; then
    echo "install: kept $state: it holds the instances of the Debian package vl (apt purge vl removes them)"
    return
  fi
  if [ -e "$state" ]; then
    rm -rf -- "$state"
    echo "install: removed $state (registry, services, event log)"
  fi
}

# Removes what an uninstall kept (install_kept.txt: names of entries of the
# install folder), the folders the installation made, and the state root.
purge_kept() {
  local name
  while IFS= read -r name || [ -n "$name" ]; do
    case "$name" in
      ""|.|..|*/*) ;;
      *) rm -rf -- "${dir:?}/$name" ;;
    esac
  done < "$kept"
  rm -f -- "$kept"
  remove_made_folders
  if [ -e "$dir" ]; then
    echo "install: removed the instance folders; $dir holds files the installation did not make and stays" >&2
  else
    echo "install: removed $dir with every instance folder"
  fi
  purge_state
}

uninstall() {
  local manifest="$dir/install_manifest.txt" vlsc="$dir/bin/vlsc" name program kind file tries other
  if [ "$purge" = 1 ]; then
    other="$(vl_other_installation "$dir" "$state" script)"
    if [ -n "$other" ]; then
      echo "install: the installation in ${other#* } uses $state and may use the instances in $dir:" >&2
      echo "install: remove it first, or uninstall without --purge" >&2
      exit 1
    fi
  fi
  if [ ! -f "$manifest" ]; then
    if [ "$purge" = 1 ] && [ -f "$kept" ]; then
      purge_kept
      return
    fi
    # A plain uninstall that kept no instance left the state root.
    if [ "$purge" = 1 ] && recorded uninstalled; then
      remove_made_folders
      purge_state
      return
    fi
    echo "install: nothing installed by scripts/install.sh in $prefix ($manifest is missing)" >&2
    if [ -f "$kept" ]; then
      echo "install: the instance folders of an uninstalled one stay in $dir;" >&2
      echo "install: scripts/install.sh --uninstall --purge $prefix removes them" >&2
    fi
    exit 1
  fi
  if recorded package; then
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
  find "$dir" -mindepth 1 -depth -type d -empty -delete 2>/dev/null || true
  # What stays is the instances' (and what they made): noted, so that a
  # purge later still knows it, and the state root says where it is.
  find "$dir" -mindepth 1 -maxdepth 1 ! -name install_folders.txt ! -name install_kept.txt -printf '%f\n' \
    > "$kept"
  if [ ! -s "$kept" ]; then rm -f -- "$kept"; fi
  if recorded script kept; then
    if [ -f "$kept" ]; then
      printf 'kept %s\n' "$dir" > "$record"
    else
      printf 'uninstalled %s\n' "$dir" > "$record"
    fi
  fi
  echo "install: vl was uninstalled from $prefix"
  if [ "$purge" = 1 ] && [ -f "$kept" ]; then
    purge_kept
  elif [ "$purge" = 1 ]; then
    remove_made_folders
    purge_state
  elif [ -f "$kept" ]; then
    echo "install: kept the instance folders in $dir and their records in $state;"
    echo "install: scripts/install.sh --uninstall --purge $prefix removes them"
  else
    remove_made_folders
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

# The folders around the install folder that this installation makes (an
# earlier one's note stays): an uninstall takes them away when empty.
made=()
if [ -f "$folders" ]; then
  while IFS= read -r line || [ -n "$line" ]; do made+=("$line"); done < "$folders"
fi
for f in "$prefix" "$prefix/lib" "$prefix/bin"; do
  if [ ! -e "$f" ]; then made+=("$f"); fi
done
cmake --install "$build" --prefix "$prefix"
# The manifest stays with the installation: an uninstall needs no build.
cp "$build/install_manifest.txt" "$dir/install_manifest.txt"
if [ "${#made[@]}" -gt 0 ]; then printf '%s\n' "${made[@]}" | sort -u > "$folders"; fi
# Instances an uninstall kept belong to this installation again.
rm -f -- "$kept"
# The instances of a removed Debian package, or those an uninstall of this
# script kept elsewhere, stay where their registry values name them; their
# learned data move to where this installation's engine looks for them.
if [ -r "$record" ] && read -r kind file < "$record"; then
  case "$kind" in
    package) vl_move_learned_data "$state/instances" "$dir" install
             vl_move_learned_data "$file" "$dir" install ;;
    kept) vl_move_learned_data "$file" "$dir" install ;;
  esac
fi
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
