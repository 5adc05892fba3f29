#!/usr/bin/env bash
# Times the alpine configuration (examples/alpine: every sub-model on) on a generated basin of
# 1000 x 1000 cells with bench/run_time_loop_bench.sh, and sets its figures against the goals:
#   - cell-steps per second per core on one thread (active cells x steps / time-loop seconds):
#     at least 1.5e5;
#   - the peak resident memory per active cell on one thread: at most 4 kB (it does not depend on
#     the length of the run: the interception's temperatures of the last 24 hours are resident from the
#     start);
#   - the efficiency on 4 threads against the machine's ceiling on 4 cores measured in the same run
#     (--ceiling 4: four copies of the one-thread run at once against one alone): at least 90 % of
#     the ceiling's mean; on 4 processes of one thread: at least 90 % of its slowest copy.
# The basin is generated once into build/bench-alpine-cache/ (bench/make_alpine_bench_basin.py; some
# minutes and some hundred MB); each run covers the first hours of the example's year from
# 1 October, 00:00. The set-up (the grids read, the soil temperatures spun up) is timed apart by a run of
# one step: the time loop is the whole run less that one (see bench/run_time_loop_bench.sh).
# The Release programs of this checkout are built first (build/bench-serial, build/bench-openmpi).
# Every figure moves with the other load of the machine: the median of --runs repetitions counts,
# and the seconds of every repetition are printed beside it. On 1000 x 1000 cells a run holds about
# 2.9 GB, and the ceiling runs four at once: about 12 GB of free memory are needed. Threads pinned to
# cores that other programs load wait for their time slice at every parallel loop (the groundwater's
# point iteration runs hundreds of them per step), and so do the processes at every exchange: on a
# loaded machine the efficiencies read far below what an idle one gives.
#
# Usage: bench/alpine_bench.sh [--size N] [--hours H] [--runs R] [--cpus LIST] [--jobs J]
#   --size   cells per side of the basin, default 1000 (644,068 active cells)
#   --hours  hourly steps of each run (the loop is the last H - 1), default 6
#   --runs   repetitions of each run (the median counts), default 3
#   --cpus   cores to run on (taskset list, at least 4 cores), default every core
#   --jobs   parallel jobs of the build, default 3
# Example: bench/alpine_bench.sh --cpus 2-7
set -euo pipefail
cd "$(dirname "$0")/.."
size=1000
hours=6
runs=3
cpus=""
jobs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size="$2"; shift 2 ;;
    --hours) hours="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --cpus) cpus="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    *) sed -n '2,27p' "$0" >&2; exit 2 ;;
  esac
done
cpuOption=()
[ -z "$cpus" ] || cpuOption=(--cpus "$cpus")

cmake -S . -B build/bench-serial -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVO_BUILD_TESTS=OFF > /dev/null
cmake --build build/bench-serial -j "$jobs" --target kalvovzo64 > /dev/null
cmake -S . -B build/bench-openmpi -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVO_BUILD_TESTS=OFF \
  -DKALVO_WITH_MPI=ON -DCMAKE_CXX_COMPILER=mpicxx.openmpi > /dev/null
cmake --build build/bench-openmpi -j "$jobs" --target kalvompi64 > /dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT

bench/run_time_loop_bench.sh --program current build/bench-serial/src/kalvovzo64 \
  --program current build/bench-openmpi/src/kalvompi64 --cases "alpine:$size:${hours}h" --runs "$runs" \
  --threads "1 4" --mpi "4x1" --ceiling 4 --spread "${cpuOption[@]}" | tee "$log"

# The rows: config size days label program procs thrds init loop rate per_core eff own_eff B/cell outputs;
# the ceiling: "...: ceiling on 4 cores (...): mean 95% 93% 97%, slowest 90% 88% 91%".
echo
awk '
  function median(text,   v, n, i, j, t) {
    gsub(/%|,/, "", text); n = split(text, v, " ")
    for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  function verdict(ok) { return ok ? "meets" : "MISSES" }
  $1 == "alpine" && $5 ~ /kalvo/ && $6 ~ /^[0-9]+$/ && $8 != "skipped:" {
    key = $6 "x" $7; perCore[key] = $11 * 1e6; eff[key] = $12 + 0; bytes[key] = $14; outputs[key] = $15
  }
  / ceiling on / {
    line = $0; sub(/.*: mean /, "", line); split(line, parts, ", slowest ")
    mean = median(parts[1]); slowest = median(parts[2]); ceiling = 1
  }
  END {
    if (!("1x1" in perCore)) { print "no one-thread run of the alpine basin"; exit 1 }
    printf "cell-steps/s per core, 1 thread:  %9.0f  (goal >= 150000: %s)\n", perCore["1x1"], verdict(perCore["1x1"] >= 1.5e5)
    printf "peak memory per active cell:      %9.0f B (goal <= 4000: %s)", bytes["1x1"], verdict(bytes["1x1"] <= 4000)
    if ("1x4" in bytes) printf "; 4 threads %.0f B", bytes["1x4"]
    if ("4x1" in bytes) printf "; 4 processes %.0f B in all", bytes["4x1"]
    printf "\n"
    if (!ceiling) { print "no ceiling measured (fewer than 4 cores?)"; exit 1 }
    if ("1x4" in eff)
      printf "efficiency, 4 threads:            %8.0f%%  of the ceiling mean %.0f%%: %.0f%% (goal >= 90%%: %s)\n",
        eff["1x4"], mean, 100 * eff["1x4"] / mean, verdict(eff["1x4"] >= 0.9 * mean)
    if ("4x1" in eff)
      printf "efficiency, 4 processes:          %8.0f%%  of the ceiling slowest %.0f%%: %.0f%% (goal >= 90%%: %s)\n",
        eff["4x1"], slowest, 100 * eff["4x1"] / slowest, verdict(eff["4x1"] >= 0.9 * slowest)
    for (k in outputs) if (outputs[k] != "same") print "outputs of " k " differ from those of one thread"
  }' "$log"
