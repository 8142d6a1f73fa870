#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need, when any is missing.
# Runs as root or as a normal user: it asks sudo only when it has something to install, is not
# root, and sudo exists. Each package and what it is for is listed in docs/development.md.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config clang-format clang-tidy
  googletest libgtest-dev libgmock-dev libbenchmark-dev valgrind
  libsndfile1-dev libsoxr-dev libtag1-dev libebur128-dev
  lv2-dev lilv-utils sordi
  libmysofa-dev libmysofa1 libfftw3-dev libhdf5-dev liblapack-dev libcairo2-dev libfontconfig-dev fonts-dejavu-core
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine64 fonts-wine xvfb xauth imagemagick ffmpeg
  clang libclang-rt-14-dev
  pipewire pipewire-bin libpipewire-0.3-modules wireplumber dbus-daemon
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: installing packages needs root; run this as root (sudo is not installed)" >&2
    exit 1
  fi
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
