#!/usr/bin/env bash
# Counts the MPI calls of the processes of a run, the bytes they move and the seconds they take
# (bench/mpi_call_counter.cpp), per time step: the MPI program runs two control files of one basin
# that differ only in their number of steps, and the counts of the shorter run are taken from those of
# the longer one, so that the initialisation and the end of the run drop out.
#   bench/mpi_call_count.sh PROGRAM PROCESSES DIRECTORY SHORT.ctl LONG.ctl EXTRA_STEPS
# e.g. two basins of bench/make_bench_basin.py of 2 and 8 hours (their control files copied into one
# directory under two names) and EXTRA_STEPS 6. Prints, for each process, the calls, bytes,
# milliseconds and CPU milliseconds of each operation that the steps call, and the milliseconds of
# all of them: a process that waits for the others (in a collective, or for a message) spends that
# time in a call, so the processes' milliseconds side by side show which of them the others wait
# for. A call that polls while it waits takes CPU time; one whose core the system gives to other
# work (a loaded machine) takes wall time alone. The seconds of the set-up vary from run to run, and
# their difference stays in the seconds per step: take a basin whose extra steps last far longer
# than its set-up (the full configuration on 1000 x 1000 cells, 2 and 8 hours) on cores of its own
# and a quiet machine (bench/mpi_step_balance.sh counts the work of each step whatever the load).
# The library is built with mpicxx.openmpi (MPICC overrides it) into build/mpi_call_counter/.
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
  echo "process $r: per step, calls, bytes, milliseconds and CPU milliseconds"
  join -a 2 -e 0 -o 0,1.2,1.3,1.4,1.5,2.2,2.3,2.4,2.5 "counts.$short/mpi_calls.$r" "counts.$long/mpi_calls.$r" |
    awk -v n="$steps" '{
      c = ($6 - $2) / n; ms = 1000 * ($8 - $4) / n
      if (c <= 0) next
      all += ms
      printf "  %-10s %8.2f %12.0f %10.2f %10.2f\n", $1, c, ($7 - $3) / n, ms, 1000 * ($9 - $5) / n
    } END { printf "  %-10s %8s %12s %10.2f\n", "all", "", "", all }'
done
