#!/usr/bin/env bash
# Installs, with apt-get, every Debian package that the build, the tests and
# the demo need.  Quiet and quick when everything is present.
#   --bench  also the outside peers of the benchmarks
#   --fuzz   also clang's fuzzing runtime
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  tcl8.6-dev tk8.6-dev libx11-dev libxrandr-dev libexpat1-dev
  libxft-dev libfontconfig-dev libfreetype-dev fonts-dejavu-core
  libgtest-dev libbenchmark-dev
  xvfb xauth imagemagick bsdutils
  fonts-urw-base35 ghostscript
)
for arg in "$@"; do
  case "$arg" in
    --bench) packages+=(python3 libsqlite3-dev python3-scipy python3-pil libpixman-1-dev libcairo2-dev python3-numpy tcllib tcllib-critcl libsqlite3-tcl python3-pandas python3-matplotlib) ;;
    --fuzz) packages+=(clang libclang-rt-dev) ;;
    *) echo "install-deps.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "install-deps.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q >/dev/null
$sudo apt-get install -y -q "${missing[@]}" >/dev/null
