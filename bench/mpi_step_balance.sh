#!/usr/bin/env bash
# The work of every process of an MPI run, step by step, in instructions (callgrind), without the
# instructions of the message passing library: how evenly the division of the cells shares the work
# of each step, whatever the load of the machine. A process whose step takes more instructions than
# the others' keeps them waiting at the step's exchanges; a process that runs as many instructions
# on a slower core (other work on it, a shared core of a virtual machine) keeps them waiting as
# well, which the seconds of bench/mpi_call_count.sh show and these counts do not.
#   bench/mpi_step_balance.sh [--cpus LIST] [--launcher CMD] PROGRAM PROCESSES DIRECTORY CONTROL
# runs PROGRAM (a kalvompi64) on PROCESSES processes of one thread in DIRECTORY with the control
# file CONTROL, each process under callgrind from the start of the time loop, which writes a part
# of its counts at the start of every step's agreement (ModellApplication::CheckInterrupt), and
# prints for each step the instructions of each process (10^9), the largest over their mean, and
# for the steps after the first (whose first touches of memory differ) the balance: the sum of the
# means over the sum of the largest (the share of the slowest process's step that the mean process
# works, were every core equally fast), and how much more process 0 works than the others. Under
# callgrind a run takes about fifty times as long: the full configuration of
# bench/make_bench_basin.py on 1000 x 1000 cells and 8 hours about ten minutes on four cores, on
# 200 x 200 cells well under a minute.
#   --cpus LIST      cores for the processes (taskset), default any
#   --launcher CMD   default: mpirun.openmpi --allow-run-as-root --oversubscribe --bind-to none
#                    --mca mpi_yield_when_idle 1
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cpus=""
launcher="mpirun.openmpi --allow-run-as-root --oversubscribe --bind-to none --mca mpi_yield_when_idle 1"
while [ $# -gt 0 ]; do
  case "$1" in
    --cpus) cpus="$2"; shift 2 ;;
    --launcher) launcher="$2"; shift 2 ;;
    *) break ;;
  esac
done
[ $# -eq 4 ] || { echo "usage: $0 [--cpus LIST] [--launcher CMD] PROGRAM PROCESSES DIRECTORY CONTROL" >&2; exit 2; }
program=$(realpath "$1")
processes=$2
directory=$3
control=$4
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
cd "$directory"
rm -rf output step_balance && mkdir output step_balance
OMP_NUM_THREADS=1 "${pin[@]}" $launcher -np "$processes" \
  sh -c 'exec valgrind --tool=callgrind --toggle-collect="ModellApplication::run()" \
    --dump-before="ModellApplication::CheckInterrupt()" \
    --callgrind-out-file="step_balance/counts.${OMPI_COMM_WORLD_RANK:-${PMI_RANK:-0}}" "$@"' \
  sh "$program" "$control" < /dev/null > step_balance/run.log 2>&1 ||
  { echo "the run failed; its log: $directory/step_balance/run.log" >&2; exit 1; }
python3 "$root/bench/mpi_step_balance.py" step_balance "$processes"
