#!/usr/bin/env bash
# Before and after on one machine, side by side, in about fourteen minutes on an idle machine of
# eight cores: the time loop and the initialisation of the programs of an older build ("before")
# and of this checkout's Release programs ("after", built first by bench/run_time_loop_bench.sh),
# on the example's configuration at 1000 x 1000 (two days) and 2000 x 2000 (one day) and the light
# one at 1000 x 1000 (four days); the serial programs on 1 and 4 threads, the MPI programs on 1, 2
# and 4 processes of one thread; medians of 3 runs; then the exchange benchmark of this checkout on 2
# and 4 processes.
#
# Usage: bench/compare_time_loop.sh BEFORE_KALVOVZO64 BEFORE_KALVOMPI64 [more options of
#        bench/run_time_loop_bench.sh, e.g. --cpus 0-7]
set -euo pipefail
if [ $# -lt 2 ]; then
  sed -n '2,11p' "$0" >&2
  exit 2
fi
before_serial=$(realpath "$1")
before_mpi=$(realpath "$2")
shift 2
cd "$(dirname "$0")/.."
exec bench/run_time_loop_bench.sh \
  --program before "$before_serial" --program before "$before_mpi" --current after \
  --cases "example:1000:2 example:2000:1 light:1000:4" --runs 3 --threads "1 4" --mpi "1x1 2x1 4x1" \
  --exchange build/bench-openmpi/bench/kalvo_exchange_bench "$@"
