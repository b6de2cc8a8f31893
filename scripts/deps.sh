#!/usr/bin/env bash
# Installs every Debian package that building, running and testing vl needs.
# Packages already installed are skipped, so a second run costs nothing.
#
#   scripts/deps.sh          everything, the tests' tools included
#   scripts/deps.sh build    only what building and running vl needs
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libexpat1-dev libssl-dev openssl libmozjs-102-dev libpugixml-dev
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core xdg-utils
  unrtf  # lays out the console's printed settings report
)
if [ "${1:-}" != build ]; then
  packages+=(
    git googletest libgtest-dev libgmock-dev libbenchmark-dev
    python3 curl
    goaccess python3-aiosmtpd
    chromium nodejs
    clang-14 libclang-rt-14-dev llvm-14
    poppler-utils  # pdftotext reads printed PDFs back in the tests
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Debian's npm package; a nodejs that bundles npm already has it.
if [ "${1:-}" != build ] && ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ ${#missing[@]} -ne 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "deps: installing ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "${1:-}" = build ] && exit 0

# The browser tests drive Debian's chromium through playwright-core, kept in
# the project's own folder (never a downloaded browser).
browser="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
if [ ! -d "$browser/node_modules/playwright-core" ]; then
  echo "deps: installing playwright-core into tests/browser"
  (cd "$browser" && npm ci --no-audit --no-fund --loglevel=error)
fi
