#!/usr/bin/env bash
# Times the time loop of a 1000 x 1000 basin (one interpolated variable, every sub-model off):
# the serial program on 1 and 4 threads, then the OpenMPI program on 1, 2 and 4 processes.
# Builds build/bench-serial and build/bench-openmpi (Release) first.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench-serial -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVO_BUILD_TESTS=OFF -DKALVO_BUILD_BENCH=ON > /dev/null
cmake --build build/bench-serial --target kalvo_time_loop_bench
cmake -S . -B build/bench-openmpi -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVO_BUILD_TESTS=OFF -DKALVO_BUILD_BENCH=ON \
  -DKALVO_WITH_MPI=ON -DCMAKE_CXX_COMPILER=mpicxx.openmpi > /dev/null
cmake --build build/bench-openmpi --target kalvo_time_loop_bench
work=build/bench-run
mkdir -p "$work"
cd "$work"
echo "=== serial program"
../bench-serial/bench/kalvo_time_loop_bench "$@"
for n in 1 2 4; do
  echo "=== MPI program, $n processes"
  OMP_NUM_THREADS=4 mpirun.openmpi --allow-run-as-root --oversubscribe -np "$n" ../bench-openmpi/bench/kalvo_time_loop_bench "$@"
done
