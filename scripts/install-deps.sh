#!/usr/bin/env bash
# Installs, with apt-get, every Debian package that the build, the tests and
# the demo need.  Quiet and quick when everything is present.
#   --bench  also the outside peers of the benchmarks
#   --fuzz   also clang's fuzzing runtime
#   --no-vtk leaves out VTK (only the framework GUI package's DICOM
#            converter needs it; a build without it needs -DKEZ_VTK=OFF)
#   --dry-run prints the packages that are missing, one a line, and
#            installs nothing
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  tcl8.6-dev tk8.6-dev libx11-dev libxrandr-dev libexpat1-dev libx11-xcb-dev
  libxft-dev libfontconfig-dev libfreetype-dev fonts-dejavu-core
  libgtest-dev libbenchmark-dev
  xvfb xauth imagemagick bsdutils
  fonts-urw-base35 ghostscript
  libxext-dev patch x11-utils
  libpng-dev libjpeg62-turbo-dev libtiff-dev libxpm-dev netpbm libtiff-tools
  python3-pil libjpeg-turbo-progs giflib-tools libimage-exiftool-perl
  # the framework's core library layer, curses command, Fortran bindings and terminal tests
  zlib1g-dev libncurses-dev gfortran tmux
)
with_vtk=1
dry_run=0
for arg in "$@"; do
  case "$arg" in
    --help) sed -n '2,/^set /{/^set /d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    --dry-run) dry_run=1 ;;
    --bench) packages+=(python3 libsqlite3-dev python3-scipy libpixman-1-dev libcairo2-dev python3-numpy tcllib tcllib-critcl libsqlite3-tcl tklib tk-table python3-pandas python3-matplotlib openbabel) ;;
    --fuzz) packages+=(clang libclang-rt-dev) ;;
    --no-vtk) with_vtk=0 ;;
    *) echo "install-deps.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
# VTK is large: it gets a call of its own without the recommended packages.
need_vtk=0
if [ $with_vtk -eq 1 ] && ! installed libvtk9-dev; then
  need_vtk=1
fi
if [ $dry_run -eq 1 ]; then
  for p in "${missing[@]}"; do
    echo "$p"
  done
  [ $need_vtk -eq 0 ] || echo libvtk9-dev
  exit 0
fi
[ ${#missing[@]} -eq 0 ] && [ $need_vtk -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q >/dev/null
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps.sh: installing ${missing[*]}"
  $sudo apt-get install -y -q "${missing[@]}" >/dev/null
fi
if [ $need_vtk -eq 1 ]; then
  echo "install-deps.sh: installing libvtk9-dev"
  $sudo apt-get install -y -q --no-install-recommends libvtk9-dev >/dev/null
fi
