#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks need.
# Idempotent: does nothing when every package is already installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libnetcdf-c++4-dev libnetcdf-dev netcdf-bin
  libopenmpi-dev openmpi-bin
  libmpich-dev mpich
  libgtest-dev libgmock-dev libbenchmark-dev
  libxml2-utils python3-numpy python3-netcdf4 python3-pil gdal-bin
  # the ThreadSanitizer variant: clang, LLVM's OpenMP runtime with its Archer tool, the sanitizer runtimes
  clang libomp-dev libclang-rt-dev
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

echo "installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
