#!/usr/bin/env bash
# Counts the MPI calls of the processes of a run and the bytes they move (bench/mpi_call_counter.cpp),
# per time step: the MPI program runs two control files of one basin that differ only in their number
# of steps, and the counts of the shorter run are taken from those of the longer one, so that the
# initialisation and the end of the run drop out.
#   bench/mpi_call_count.sh PROGRAM PROCESSES DIRECTORY SHORT.ctl LONG.ctl EXTRA_STEPS
# e.g. two basins of bench/make_bench_basin.py of 2 and 8 hours (their control files copied into one
# directory under two names) and EXTRA_STEPS 6. Prints, for each process, the calls and bytes of each
# operation per step. The library is built with mpicxx.openmpi (MPICC overrides it) into
# build/mpi_call_counter/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "$1")
processes=$2
directory=$3
short=$4
long=$5
steps=$6
mpicc=${MPICC:-mpicxx.openmpi}
launcher=${LAUNCHER:-mpirun.openmpi --allow-run-as-root --oversubscribe --mca mpi_yield_when_idle 1 --bind-to none}
library="$root/build/mpi_call_counter/libmpi_call_counter.so"
mkdir -p "$(dirname "$library")"
"$mpicc" -O2 -std=c++20 -DOMPI_SKIP_MPICXX -DMPICH_SKIP_MPICXX -shared -fPIC \
  "$root/bench/mpi_call_counter.cpp" -o "$library"
cd "$directory"
for control in "$short" "$long"; do
  rm -rf output && mkdir output && rm -f mpi_calls.*
  OMP_NUM_THREADS=1 $launcher -np "$processes" -x LD_PRELOAD="$library" "$program" "$control" > run.log 2>&1
  mkdir -p "counts.$control"
  mv mpi_calls.* "counts.$control/"
done
for ((r = 0; r < processes; ++r)); do
  echo "process $r: per step, calls and bytes"
  join -a 2 -e 0 -o 0,1.2,1.3,2.2,2.3 "counts.$short/mpi_calls.$r" "counts.$long/mpi_calls.$r" |
    awk -v n="$steps" '{ c = ($4 - $2) / n; if (c > 0) printf "  %-10s %8.2f %12.0f\n", $1, c, ($5 - $3) / n }'
done
