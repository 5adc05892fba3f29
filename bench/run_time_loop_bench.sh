#!/usr/bin/env bash
# Times the time loop and the initialisation of whole runs of the programs on benchmark basins
# (bench/make_bench_basin.py): the example's configuration scaled to n x n cells (temperature and
# precipitation interpolated, daily grids and zone tables written), the light one (one variable,
# no outputs) and, asked for with --configs or --cases, the full one (the whole model of
# examples/basic: five variables, radiation correction, evapotranspiration, interception, snow,
# ten soil layers with runoff concentration, routing, and the example's outputs) and its variants
# full22, full5, full32, fullice, fulldyn and fullheat (the snow in the forest canopy, the energy-balance
# snow model, the canopy energy balance, glaciers with permafrost, dynamic glaciers, heat transfer in
# the soil; see
# bench/make_bench_basin.py and bench/compare_full_variants.sh, which sets them side by side). The serial
# program runs on 1 and 4 threads, the MPI program on 1, 2 and 4 processes of one thread (and any
# processes x threads given with --mpi), never more threads than cores.
#
# Each program runs the whole model period and, apart, a run of one step; the second is the
# initialisation, the difference the time loop:
#   cell-steps/s = cells x (steps - 1) / (whole run - one-step run)
# Efficiency is the rate over (processes x threads) times the one-thread rate of the serial
# program of the same label (of the MPI program on one process when the label has no serial one);
# own_eff compares with the same program on one thread or one process. per_core is the rate over
# (processes x threads).
# B/cell is the peak resident memory of the whole run, summed over its processes, over the active
# cells of the basin (those inside the catchment, printed in the heading of the basin).
# The outputs of every run are compared with those of the first run of the basin: "same" or "DIFF"
# (a run of the MPI program writes "MPIRegions_0" besides, which is not compared).
#
# Usage: bench/run_time_loop_bench.sh [options]
#   --program LABEL PATH   time the program PATH (a kalvovzo64 or a kalvompi64) under LABEL;
#                          repeatable, e.g. the programs of an older build beside the current ones.
#   --current LABEL        build this checkout's Release programs (build/bench-serial,
#                          build/bench-openmpi, with the exchange benchmark
#                          build/bench-openmpi/bench/kalvo_exchange_bench) and time them under
#                          LABEL; the default without --program is --current current
#   --sizes "1000 2000"    basin sizes (cells per side), default "1000 2000"
#   --configs "example light"  default "example light"
#   --days N               model days (hourly steps), 1..21, default 21
#   --cases "example:1000 example:2000:1 light:1000 full:1000:8h"
#                          configuration:size[:days] of each basin, in place of every configuration
#                          at every size for --days days; the full and overland configurations take
#                          hours ("8h": the loop is the last 7 of 8 hourly steps); the configuration
#                          "alpine" is examples/alpine from the start of its year (bench/alpine_bench.sh),
#                          "alpinetracer" its copy with one tracer (examples/alpine/tracer_copy.py)
#   --runs N               repetitions of each run (the median counts), default 3; the repetitions
#                          run in rounds, every row of the basin (and the ceiling) once per round
#   --threads "1 4"        thread counts of the serial program, default "1 4"
#   --mpi "1x1 2x1 4x1"    processes x threads of the MPI program, default "1x1 2x1 4x1"
#   --cpus LIST            cores to run on (taskset list), default every core of the machine
#   --launcher CMD         MPI launcher, default mpirun.openmpi (OpenMPI options are passed)
#   --work DIR             directory of basins and runs, default build/bench-run
#   --exchange PATH        also run the exchange benchmark PATH (kalvo_exchange_bench of an MPI build
#                          with benchmarks) on 2 and 4 processes
#   --ceiling N            also run N copies of the first serial program on one thread at once, each
#                          on a core of its own (the first N of the list) in its own copy of the basin,
#                          and the same run alone on the first core: the machine's ceiling for the
#                          efficiency on N cores. "mean" is the throughput of the copies over N times
#                          that of the run alone (what a perfectly balanced program could reach,
#                          shared memory bandwidth and cores slowed by other load included), "slowest"
#                          the slowest copy's (what rows divided once and for all could reach).
#   --spread               also print the seconds and the peak memory of every repetition
#
# With two labels or more, a table at the end puts the rows of every label side by side, with the
# rate of the last label over that of the first.
#
# Example (before and after on one machine):
#   bench/run_time_loop_bench.sh \
#     --program before /work/wt/speed-base/build/base-serial/src/kalvovzo64 \
#     --program before /work/wt/speed-base/build/base-openmpi/src/kalvompi64 \
#     --current after
# bench/compare_time_loop.sh runs this comparison in a shape that lasts about fourteen minutes on
# an idle machine of eight cores.
# The whole model on 1000 x 1000 cells on four cores (about seventeen minutes on a busy machine):
#   bench/run_time_loop_bench.sh --cases full:1000:12h --cpus 4-7
# and beside it the same with the overland flow of the surface routing, by flow paths and by water
# levels, against the machine's ceiling measured in the same run:
#   bench/run_time_loop_bench.sh --cases "full:1000:12h overland:1000:12h overland6:1000:12h" --cpus 4-7 \
#     --ceiling 4
# Threads that wait for work sleep, as in scripts/run-example.sh: on a machine that other programs
# load as well, spinning threads take the time slices of those that work (OMP_WAIT_POLICY=active in
# the environment of the script lets them spin).
set -euo pipefail
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}
cd "$(dirname "$0")/.."
root=$(pwd)

labels=()
programs=()
sizes="1000 2000"
configs="example light"
days=21
runs=3
threads="1 4"
mpi="1x1 2x1 4x1"
cpus=""
launcher="mpirun.openmpi"
work="build/bench-run"
exchange=""
ceiling=""
spread=0
current=""
cases=""
while [ $# -gt 0 ]; do
  case "$1" in
    --program) labels+=("$2"); programs+=("$(realpath "$3")"); shift 3 ;;
    --current) current="$2"; shift 2 ;;
    --sizes) sizes="$2"; shift 2 ;;
    --configs) configs="$2"; shift 2 ;;
    --days) days="$2"; shift 2 ;;
    --cases) cases="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    --mpi) mpi="$2"; shift 2 ;;
    --cpus) cpus="$2"; shift 2 ;;
    --launcher) launcher="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --exchange) exchange=$(realpath -m "$2"); shift 2 ;;
    --ceiling) ceiling="$2"; shift 2 ;;
    --spread) spread=1; shift ;;
    *) echo "unknown option $1 (see the head of $0)" >&2; exit 2 ;;
  esac
done

if [ ${#programs[@]} -eq 0 ] && [ -z "$current" ]; then current=current; fi
if [ -n "$current" ]; then
  cmake -S . -B build/bench-serial -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVO_BUILD_TESTS=OFF > /dev/null
  cmake --build build/bench-serial --target kalvovzo64
  cmake -S . -B build/bench-openmpi -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVO_BUILD_TESTS=OFF \
    -DKALVO_BUILD_BENCH=ON -DKALVO_WITH_MPI=ON -DCMAKE_CXX_COMPILER=mpicxx.openmpi > /dev/null
  cmake --build build/bench-openmpi --target kalvompi64 kalvo_exchange_bench
  labels+=("$current" "$current")
  programs+=("$root/build/bench-serial/src/kalvovzo64" "$root/build/bench-openmpi/src/kalvompi64")
fi

# Cores: the list given, else every core; runs are pinned to them with taskset.
if [ -z "$cpus" ]; then cpus="0-$(($(nproc --all) - 1))"; fi
cores=$(taskset -c "$cpus" nproc)
pin=(taskset -c "$cpus")

mkdir -p "$work"
work=$(realpath "$work")

# The cores of the list, one by one: each process of an MPI run takes cores of its own from them
# (bench/rank_on_cores.sh), and writes its peak resident memory (kB) to rss.<rank>.
coreList=$(taskset -c "$cpus" sh -c 'grep Cpus_allowed_list /proc/self/status' | awk '{print $2}' | tr ',' '\n' |
  awk -F- '{for (c = $1; c <= ($2 == "" ? $1 : $2); ++c) print c}' | paste -sd' ' -)
onCores="$root/bench/rank_on_cores.sh"

# Seconds of one run of control file $3 by program $1 with the run shape $2 (PxT or T) in the
# current directory; the outputs' checksums go to $4, the peak resident memory of the run (kB,
# summed over its processes) to the file rss.
run_once() {
  local program=$1 shape=$2 control=$3 sums=$4
  rm -rf output && mkdir output
  rm -f Kalvo_Diag*.xml modell_*.log rss.*
  local start end status=0
  start=$(date +%s.%N)
  case "$shape" in
    *x*)
      local p=${shape%x*} t=${shape#*x}
      # Each process gets t cores of its own from the list, its threads bound to them.
      OMP_NUM_THREADS=$t OMP_PROC_BIND=close OMP_PLACES=cores "${pin[@]}" "$launcher" --allow-run-as-root \
        -np "$p" --bind-to none "$onCores" "$t" "$coreList" "$program" "$control" < /dev/null > run.log 2>&1 ||
        status=$?
      ;;
    *)
      OMP_NUM_THREADS=$shape OMP_PROC_BIND=close OMP_PLACES=cores "${pin[@]}" /usr/bin/time -f %M -o rss.0 \
        "$program" "$control" < /dev/null > run.log 2>&1 || status=$?
      ;;
  esac
  end=$(date +%s.%N)
  if [ $status -ne 0 ]; then
    echo "run failed (exit code $status): $program $control ($shape) in $(pwd); its log:" >&2
    tail -20 run.log >&2
    exit 1
  fi
  # The MPI program also writes the division of the cells ("MPIRegions_0") and a state file of each
  # further process ("soil_state_1", ...), which are left out.
  (cd output && find . -type f ! -name 'MPIRegions_*' ! -name '*state_[1-9]*' -print0 | sort -z | xargs -0 -r md5sum) > "$sums"
  cat rss.* | awk '{s += $1} END {print s}' > rss
  echo "$end - $start" | bc -l
}

# Seconds of a whole one-thread run of program $1 with control file $3 on core $2, in the current
# directory.
run_on_core() {
  local program=$1 core=$2 control=$3
  rm -rf output && mkdir output
  rm -f Kalvo_Diag*.xml modell_*.log
  local start status=0
  start=$(date +%s.%N)
  OMP_NUM_THREADS=1 taskset -c "$core" "$program" "$control" < /dev/null > run.log 2>&1 || status=$?
  if [ $status -ne 0 ]; then
    echo "run failed (exit code $status): $program $control on core $core in $(pwd)" >&2
    return 1
  fi
  echo "$(date +%s.%N) - $start" | bc -l
}

# The ceiling of the case: $ceiling copies of the first serial program at once, each on a core of its
# own in its own copy of the basin, then one alone on the first core. ceiling_begin makes the copies
# of basin $1, ceiling_round runs one round of them (in the rounds of the rows, so that a slow spell
# of the machine slows the ceiling as it slows the rows), ceiling_end prints the mean and the slowest
# copy's speed of each round against the run alone and removes the copies.
ceilingSerial=""
ceilingCopies=0
ceilingDirs=()
ceilingAlone=""
ceilingRatios=""
ceiling_begin() {
  local basin=$1 k i
  ceilingSerial=""
  for k in "${!programs[@]}"; do
    [[ "$(basename "${programs[$k]}")" == *mpi* ]] || { ceilingSerial=${programs[$k]}; break; }
  done
  ceilingCopies=$ceiling
  [ "$ceilingCopies" -le "$cores" ] || ceilingCopies=$cores
  ceilingDirs=()
  ceilingAlone=""
  ceilingRatios=""
  [ -n "$ceilingSerial" ] || return 0
  for ((i = 0; i < ceilingCopies; ++i)); do
    ceilingDirs+=("$basin.copy$i")
    rm -rf "${ceilingDirs[$i]}" && mkdir -p "${ceilingDirs[$i]}"
    find "$basin" -maxdepth 1 -type f ! -name 'Kalvo_Diag*' ! -name '*.md5' ! -name 'rss*' ! -name 'run.log' \
      ! -name 'modell_*.log' -exec cp {} "${ceilingDirs[$i]}/" \;
  done
}

ceiling_round() {
  [ -n "$ceilingSerial" ] || return 0
  local coreArray=($coreList) i one
  for ((i = 0; i < ceilingCopies; ++i)); do
    (cd "${ceilingDirs[$i]}" && run_on_core "$ceilingSerial" "${coreArray[$i]}" "$config.ctl" > seconds) &
  done
  wait
  one=$(cd "${ceilingDirs[0]}" && run_on_core "$ceilingSerial" "${coreArray[0]}" "$config.ctl")
  ceilingAlone+=" $one"
  for ((i = 0; i < ceilingCopies; ++i)); do
    ceilingRatios+=" $(echo "$one / $(cat "${ceilingDirs[$i]}/seconds")" | bc -l)"
  done
}

ceiling_end() {
  local title=$1 i
  if [ -z "$ceilingSerial" ]; then
    echo "$title: no serial program for the ceiling"
    return 0
  fi
  echo "$ceilingRatios" | tr ' ' '\n' | sed '/^$/d' | awk -v n="$ceilingCopies" -v runs="$runs" -v title="$title" \
    -v alone="$(echo "$ceilingAlone" | median)" '
    { s[int((NR - 1) / n)] += $1; if (!(int((NR - 1) / n) in m) || $1 < m[int((NR - 1) / n)]) m[int((NR - 1) / n)] = $1 }
    END {
      for (r = 0; r < runs; ++r) { means = means " " sprintf("%.0f%%", 100 * s[r] / n); slow = slow " " sprintf("%.0f%%", 100 * m[r]) }
      printf "%s: ceiling on %d cores (%d copies at once against one alone, %.2f s): mean%s, slowest%s\n", title, n, n, alone, means, slow
    }'
  for ((i = 0; i < ceilingCopies; ++i)); do rm -rf "${ceilingDirs[$i]}"; done
}

median() {
  tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

if [ -z "$cases" ]; then
  for config in $configs; do
    for size in $sizes; do cases+=" $config:$size:$days"; done
  done
fi

started=$(date +%s)
# The rows of the side-by-side table: one key per case, program kind and shape, the figures per label.
declare -A figures=()
keys=()
distinct=()
for l in "${labels[@]}"; do [[ " ${distinct[*]} " == *" $l "* ]] || distinct+=("$l"); done

printf "cores %s (%s), %s runs each, median\n" "$cores" "$cpus" "$runs"
printf "%-8s %5s %4s %-8s %-11s %5s %5s %8s %8s %9s %8s %6s %7s %6s %s\n" config size days label program procs \
  thrds init_s loop_s "Mcell-st/s" per_core "eff" own_eff "B/cell" outputs
for case in $cases; do
  IFS=: read -r config size caseDays <<< "$case"
  caseDays=${caseDays:-$days}
    basin="$work/$config-$size"
    if [ "$config" = alpine ] || [ "$config" = alpinetracer ]; then
      # examples/alpine on size x size cells, from the start of its year, or its copy with one tracer
      # (bench/make_alpine_bench_basin.py).
      if [[ "$caseDays" == *h ]]; then steps=${caseDays%h}; else steps=$((caseDays * 24)); fi
      tracerOption=()
      [ "$config" = alpinetracer ] && tracerOption=(--tracer)
      cells=$(python3 bench/make_alpine_bench_basin.py "$basin" "$size" "$steps" "${tracerOption[@]}")
    elif [[ "$caseDays" == *h ]]; then
      steps=${caseDays%h}
      cells=$(python3 bench/make_bench_basin.py "$basin" "$size" "$config" 1 --hours "$steps")
    else
      steps=$((caseDays * 24))
      cells=$(python3 bench/make_bench_basin.py "$basin" "$size" "$config" "$caseDays")
    fi
    echo "basin $config $size x $size: $cells active cells, $steps hourly steps"
    cd "$basin"
    rm -f reference.md5
    declare -A base=() own=()
    # The rows of the basin: serial programs first, so that each label's one-thread rate is known
    # before its MPI rows.
    order=()
    for k in "${!programs[@]}"; do [[ "$(basename "${programs[$k]}")" == *mpi* ]] || order+=("$k"); done
    for k in "${!programs[@]}"; do [[ "$(basename "${programs[$k]}")" == *mpi* ]] && order+=("$k"); done
    rowPrograms=()
    rowShapes=()
    for k in "${order[@]}"; do
      shapes=()
      if [[ "$(basename "${programs[$k]}")" == *mpi* ]]; then
        for s in $mpi; do shapes+=("$s"); done
      else
        for t in $threads; do shapes+=("$t"); done
      fi
      for shape in "${shapes[@]}"; do
        rowPrograms+=("$k")
        rowShapes+=("$shape")
      done
    done
    # The repetitions run in rounds: each round runs every row once (and the ceiling once), so that
    # a spell in which other work slows the machine down slows every row alike instead of the rows
    # that happen to run in it.
    declare -A rowInit=() rowWhole=() rowRss=() rowSame=()
    [ -z "$ceiling" ] || ceiling_begin "$basin"
    for ((i = 0; i < runs; ++i)); do
      for row in "${!rowPrograms[@]}"; do
        program=${programs[${rowPrograms[$row]}]}
        shape=${rowShapes[$row]}
        case "$shape" in
          *x*) p=${shape%x*}; t=${shape#*x} ;;
          *) p=1; t=$shape ;;
        esac
        [ $((p * t)) -le "$cores" ] || continue
        rowInit[$row]+=" $(run_once "$program" "$shape" "${config}_init.ctl" init.md5)"
        rowWhole[$row]+=" $(run_once "$program" "$shape" "$config.ctl" run.md5)"
        rowRss[$row]+=" $(cat rss)"
        # Every run's outputs against the first run's of the basin.
        [ -f reference.md5 ] || cp run.md5 reference.md5
        cmp -s run.md5 reference.md5 || rowSame[$row]=DIFF
      done
      [ -z "$ceiling" ] || ceiling_round
    done
    for row in "${!rowPrograms[@]}"; do
      label=${labels[${rowPrograms[$row]}]}
      program=${programs[${rowPrograms[$row]}]}
      name=$(basename "$program")
      shape=${rowShapes[$row]}
      case "$shape" in
        *x*) p=${shape%x*}; t=${shape#*x} ;;
        *) p=1; t=$shape ;;
      esac
      if [ $((p * t)) -gt "$cores" ]; then
        printf "%-8s %5s %4s %-8s %-11s %5s %5s  skipped: more threads than the %s cores\n" "$config" "$size" \
          "$caseDays" "$label" "$name" "$p" "$t" "$cores"
        continue
      fi
      init=${rowInit[$row]}
      whole=${rowWhole[$row]}
      rss=${rowRss[$row]}
      if [ "$spread" -eq 1 ]; then
        printf "  runs of %s on %s: init_s%s, whole_s%s, peak_kB%s\n" "$name" "$shape" "$init" "$whole" "$rss"
      fi
      same=${rowSame[$row]:-same}
      init=$(echo "$init" | median)
      whole=$(echo "$whole" | median)
      loop=$(echo "$whole - $init" | bc -l)
      rate=$(echo "$cells * ($steps - 1) / $loop / 1000000" | bc -l)
      if [ $((p * t)) -eq 1 ] && [[ -z "${base[$label]:-}" || "$name" != *mpi* ]]; then base[$label]=$rate; fi
      if [ $((p * t)) -eq 1 ]; then own[$program]=$rate; fi
      eff=$(echo "100 * $rate / ($p * $t * ${base[$label]})" | bc -l)
      ownEff=$(echo "100 * $rate / ($p * $t * ${own[$program]:-${base[$label]}})" | bc -l)
      perCore=$(echo "$rate / ($p * $t)" | bc -l)
      bytes=$(echo "$(echo "$rss" | median) * 1024 / $cells" | bc -l)
      printf "%-8s %5s %4s %-8s %-11s %5s %5s %8.2f %8.2f %9.3f %8.3f %5.0f%% %6.0f%% %6.0f %s\n" "$config" "$size" \
        "$caseDays" "$label" "$name" "$p" "$t" "$init" "$loop" "$rate" "$perCore" "$eff" "$ownEff" "$bytes" "$same"
      kind=serial
      [[ "$name" == *mpi* ]] && kind=mpi
      key="$config $size $caseDays $kind $p $t"
      [[ -n "${figures[$key]:-}" ]] || keys+=("$key")
      figures[$key|$label]=$(printf "%6.2f %6.2f %4.0f%% %s" "$init" "$rate" "$eff" "$same")
      figures[$key]=1
    done
    unset base own rowInit rowWhole rowRss rowSame
    [ -z "$ceiling" ] || ceiling_end "$config $size $caseDays"
    cd "$root"
done

# Side by side: init seconds, Mcell-steps/s and efficiency of every label, and the rate of the last
# label over that of the first.
if [ ${#distinct[@]} -ge 2 ]; then
  first=${distinct[0]}
  last=${distinct[${#distinct[@]} - 1]}
  echo
  printf "%-8s %5s %4s %-6s %5s %5s" config size days kind procs thrds
  for l in "${distinct[@]}"; do printf " | %-26s" "$l: init_s Mc-st/s eff"; done
  printf " | %s/%s\n" "$last" "$first"
  for key in "${keys[@]}"; do
    read -r config size caseDays kind p t <<< "$key"
    printf "%-8s %5s %4s %-6s %5s %5s" "$config" "$size" "$caseDays" "$kind" "$p" "$t"
    for l in "${distinct[@]}"; do printf " | %-26s" "${figures[$key|$l]:-    -}"; done
    a=${figures[$key|$first]:-}
    b=${figures[$key|$last]:-}
    if [ -n "$a" ] && [ -n "$b" ]; then
      printf " | %5.2f\n" "$(echo "$(echo "$b" | awk '{print $2}') / $(echo "$a" | awk '{print $2}')" | bc -l)"
    else
      printf " |\n"
    fi
  done
fi

if [ -n "$exchange" ]; then
  for p in 2 4; do
    [ "$p" -le "$cores" ] || continue
    echo "=== exchange benchmark, $p processes"
    (cd "$work" && OMP_NUM_THREADS=1 "${pin[@]}" "$launcher" --allow-run-as-root -np "$p" --bind-to none "$onCores" 1 \
      "$coreList" "$exchange")
  done
fi
echo "wall time $(($(date +%s) - started)) s"

