#!/usr/bin/env bash
# Installs every Debian package that building, running and testing vl needs.
# Packages already installed are skipped, so a second run costs nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libexpat1-dev libssl-dev openssl libmozjs-102-dev libpugixml-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  python3 curl
  goaccess python3-aiosmtpd
  clang-14 libclang-rt-14-dev llvm-14
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "deps: installing ${missing[*]}"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
