#!/usr/bin/env bash
# Times the variants of the full configuration (bench/make_bench_basin.py) against their yardsticks
# with bench/run_time_loop_bench.sh, on this checkout's Release programs (built first), and prints
# the time loop's cost of each module switched on:
#   full22 / full     the snow in the forest canopy (interception 22) against interception 12;
#   full32 / full5    the canopy energy balance (interception 32) against 12, both over snow method 5;
#   fullice / full    glaciers on the highest fifth with permafrost, on one thread and on 4 processes;
#   fulldyn / full    dynamic glaciers (method 11) on the highest fifth, on one thread and on 4 processes;
#   fullheat / full   heat transfer in the soil columns (method 11);
#   fullseal / full   the sealing of the fields' soil surface (silting-up method 2);
#   fullirrig / full  the fields irrigated by the soil's moisture (rule 3) from the rivers, 1 thread and 4 processes.
# "slower" is the yardstick's rate over the variant's, less 1; "B/cell" the variant's peak resident
# memory per active cell less the yardstick's. The serial program runs every variant on one thread,
# the MPI program full, fullice and fulldyn on 4 processes of one thread, with the machine's ceiling on 4 cores
# (--ceiling 4 of bench/run_time_loop_bench.sh) to state the efficiency against.
# On a shared machine every figure moves with the other load: repeat with --runs, or pair the
# whole runs of two variants with farm-bench --vs.
#
# Usage: bench/compare_full_variants.sh [--size N] [--hours H] [--runs R] [--cpus LIST] [--no-mpi]
#   --size   cells per side of the basin, default 300 (about 58,000 active cells)
#   --hours  hourly steps of each run (the loop is the last H - 1), default 8
#   --runs   repetitions of each run (the median counts), default 3
#   --cpus   cores to run on (taskset list), default every core
#   --no-mpi leave out the runs on 4 processes
set -euo pipefail
cd "$(dirname "$0")/.."
size=300
hours=8
runs=3
cpus=""
mpi=1
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size="$2"; shift 2 ;;
    --hours) hours="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --cpus) cpus="$2"; shift 2 ;;
    --no-mpi) mpi=0; shift ;;
    *) sed -n '2,21p' "$0" >&2; exit 2 ;;
  esac
done
cpuOption=()
[ -z "$cpus" ] || cpuOption=(--cpus "$cpus")

cmake -S . -B build/bench-serial -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVO_BUILD_TESTS=OFF > /dev/null
cmake --build build/bench-serial --target kalvovzo64 > /dev/null
serial=build/bench-serial/src/kalvovzo64
log=$(mktemp)
trap 'rm -f "$log"' EXIT

cases=""
for config in full full22 full5 full32 fullice fulldyn fullheat fullseal fullirrig; do cases+=" $config:$size:${hours}h"; done
bench/run_time_loop_bench.sh --program current "$serial" --cases "$cases" --runs "$runs" --threads 1 \
  "${cpuOption[@]}" | tee -a "$log"
if [ "$mpi" -eq 1 ]; then
  cmake -S . -B build/bench-openmpi -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVO_BUILD_TESTS=OFF \
    -DKALVO_WITH_MPI=ON -DCMAKE_CXX_COMPILER=mpicxx.openmpi > /dev/null
  cmake --build build/bench-openmpi --target kalvompi64 > /dev/null
  bench/run_time_loop_bench.sh --program current "$serial" --program current build/bench-openmpi/src/kalvompi64 \
    --cases "full:$size:${hours}h fullice:$size:${hours}h fulldyn:$size:${hours}h fullirrig:$size:${hours}h" --runs "$runs" --threads 1 --mpi "4x1" --ceiling 4 \
    "${cpuOption[@]}" | tee -a "$log"
fi

# The rows of the tables: config size days label program procs thrds init loop rate per_core eff own_eff B/cell.
echo
# Each comparison takes its two rows from the same call (the first: one thread; the second: 4 processes).
awk '
  /^cores / { ++part }
  $5 ~ /kalvo/ && $6 ~ /^[0-9]+$/ && $8 != "skipped:" {
    key = part ":" $1 ($6 > 1 ? "@" $6 "x" $7 : "")
    rate[key] = $10; bytes[key] = $14; eff[key] = $12
  }
  function compare(variant, yardstick, title, limit) {
    if (!(variant in rate) || !(yardstick in rate)) return
    printf "%-44s %6.1f%% slower (limit %s), B/cell %+6.0f", title, 100 * (rate[yardstick] / rate[variant] - 1),
      limit, bytes[variant] - bytes[yardstick]
    if (index(variant, "@")) printf ", efficiency %s against %s", eff[variant], eff[yardstick]
    printf "\n"
  }
  END {
    compare("1:full22", "1:full", "canopy snow (22) against 12, 1 thread", "10%")
    compare("1:full32", "1:full5", "canopy energy balance (32) against 12, method 5", "25%")
    compare("1:fullice", "1:full", "glaciers and permafrost, 1 thread", "5%")
    compare("2:fullice@4x1", "2:full@4x1", "glaciers and permafrost, 4 processes", "5%")
    compare("1:fulldyn", "1:full", "dynamic glaciers (11), 1 thread", "10%")
    compare("2:fulldyn@4x1", "2:full@4x1", "dynamic glaciers (11), 4 processes", "10%")
    compare("1:fullheat", "1:full", "heat transfer (11), 1 thread", "-")
    compare("1:fullseal", "1:full", "silting-up (method 2), 1 thread", "10%")
    compare("1:fullirrig", "1:full", "irrigation (rule 3), 1 thread", "5%")
    compare("2:fullirrig@4x1", "2:full@4x1", "irrigation (rule 3), 4 processes", "10%")
  }' "$log"
