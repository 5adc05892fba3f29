#!/usr/bin/env bash
# Builds every variant of Kalvo and runs every test:
#   build/serial   kalvovzo64 (OpenMP)
#   build/asan     kalvovzo64 with AddressSanitizer and UndefinedBehaviorSanitizer
#   build/openmpi  kalvompi64 against OpenMPI, compared with build/serial on 1, 2 and 3 processes
#   build/mpich    kalvompi64 against MPICH, compared likewise
# Usage: scripts/test.sh [variant...]   (default: all four)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
variants=("$@")
[ ${#variants[@]} -eq 0 ] && variants=(serial asan openmpi mpich)

configure() {
  local dir=$1
  shift
  cmake -S . -B "build/$dir" -G Ninja -DKALVO_BUILD_TESTS=ON -DKALVO_BUILD_BENCH=ON "$@" > "build/$dir.configure.log" \
    || { cat "build/$dir.configure.log"; exit 1; }
}

build_variant() {
  local dir=$1
  case $dir in
    serial) configure serial -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
    asan) configure asan -DCMAKE_BUILD_TYPE=Debug -DKALVO_SANITIZE=ON -DKALVO_BUILD_BENCH=OFF ;;
    openmpi)
      configure openmpi -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALVO_WITH_MPI=ON -DCMAKE_CXX_COMPILER=mpicxx.openmpi \
        -DKALVO_SERIAL_PROGRAM="$PWD/build/serial/src/kalvovzo64" \
        -DKALVO_MPI_LAUNCHER="mpirun.openmpi --allow-run-as-root --oversubscribe"
      ;;
    mpich)
      configure mpich -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALVO_WITH_MPI=ON -DCMAKE_CXX_COMPILER=mpicxx.mpich \
        -DKALVO_SERIAL_PROGRAM="$PWD/build/serial/src/kalvovzo64" -DKALVO_MPI_LAUNCHER="mpiexec.mpich"
      ;;
    *) echo "unknown variant $dir" >&2; exit 2 ;;
  esac
  cmake --build "build/$dir" -j "$jobs"
}

mkdir -p build
# The MPI variants compare with the serial program, so it is always built first.
case " ${variants[*]} " in
  *" openmpi "*|*" mpich "*) [[ " ${variants[*]} " == *" serial "* ]] || build_variant serial ;;
esac

status=0
for v in "${variants[@]}"; do
  echo "=== $v"
  build_variant "$v"
  # MPI tests start several processes each: fewer at once.
  parallel=$jobs
  [[ $v == openmpi || $v == mpich ]] && parallel=$(( (jobs + 1) / 2 ))
  (cd "build/$v" && ctest -j "$parallel" --output-on-failure --timeout 900) || status=1
done
exit $status
