#!/usr/bin/env bash
# Builds every variant of Kalvo and runs its tests:
#   build/serial   kalvovzo64 (OpenMP): the unit tests, the end-to-end tests, the benchmarks (built only)
#   build/asan     kalvovzo64 with AddressSanitizer and UndefinedBehaviorSanitizer, built with clang++
#                  (it compiles the sanitized sources in 40 % less processor time than g++, and its
#                  tests run as fast): the unit tests, in two gtest shards per core (one process each),
#                  and the end-to-end tests
#   build/openmpi  kalvompi64 against OpenMPI: the MPI unit tests on 1, 2 and 3 processes and the
#                  end-to-end tests, which compare it with build/serial. Its processes yield the
#                  core while they wait for a message (more processes than cores here).
#   build/mpich    kalvompi64 against MPICH: the same tests, which compare with the serial program's
#                  runs that those of OpenMPI kept (build/serial-runs) where they ran the same
# The MPI variants compile only the message passing (src/parallel/communicator.cpp and
# mpi_environment.cpp) and the tests: they link the model library of build/serial, which is the same
# for both programs and compiled with the same flags (KALVO_CORE_FROM).
#   build/tsan     ThreadSanitizer, built with clang++ against LLVM's OpenMP runtime and its Archer
#                  tool: only the unit tests that run the unsaturated zone's soil columns, sub-step
#                  and runoff in 1 to 4 threads (static and dynamic schedule), and kalvovzo64 on a
#                  window of the alpine example on 4 threads; any report fails
# Each of the serial and sanitizer variants compiles the model library once, in batches of sources (unity build), and links its
# programs against it; the test files share a precompiled header of gtest and the standard library,
# and those of the whole unit suite compile in batches as well. Long tests start first.
# The MPI variants build only the unit tests that their MPI and end-to-end tests run: the serial and
# sanitizer variants run the whole unit suite in a few gtest shards (a process per case costs more than
# the cases themselves). The tests of a variant run while the next one builds, those of the MPI
# variants after the others' (run_tests). ccache is used when installed.
# Usage: scripts/test.sh [variant...]   (default: all five)
# KALVO_CI=1 (set by .ci/run) builds the optimised variants without debug information and the
# sanitizer variants with line tables only, which is all that the checks and their reports need (the
# AddressSanitizer variant at -O1).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
# The interpreter of the Python tests, taken as the path it runs from: a launcher in front of it (as
# pyenv's shims are) costs seconds of processor time at each start, and CMake starts it several times
# per configure, ctest once per end-to-end test.
python=$(python3 -c 'import sys; print(sys.executable)')
variants=("$@")
[ ${#variants[@]} -eq 0 ] && variants=(serial asan tsan openmpi mpich)

optimised=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
sanitized=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++)
# ThreadSanitizer slows unoptimised code down many times: its variant is optimised a little.
threaded=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g")
if [ "${KALVO_CI:-0}" = 1 ]; then
  optimised+=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG")
  # Line tables only: the sanitizer reports keep their file and line, at a fraction of the cost. A
  # little optimisation: at -Og the model library compiles in 30 % less processor time than at -O1,
  # but the sanitizer's unit and end-to-end tests then take a third more, which outweighs it.
  sanitized+=("-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1")
  threaded=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1")
fi

# configure <variant> [cmake argument...]: once per run (the serial variant builds its program first,
# then the rest).
configured=" "
configure() {
  local dir=$1
  shift
  [[ $configured == *" $dir "* ]] && return 0
  configured+="$dir "
  cmake -S . -B "build/$dir" -G Ninja -DKALVO_BUILD_TESTS=ON -DPython3_EXECUTABLE="$python" "$@" > "build/$dir.configure.log" \
    || { cat "build/$dir.configure.log"; exit 1; }
}

# build_variant <variant> [target...]: configures the variant and builds the targets (default: all
# that its tests need).
build_variant() {
  local dir=$1
  shift
  local targets=()
  case $dir in
    serial)
      configure serial "${optimised[@]}" -DKALVO_BUILD_BENCH=ON -DKALVO_UNIT_SUITE=ON \
        -DKALVO_UNIT_SHARDS=$((2 * jobs))
      ;;
    asan)
      configure asan "${sanitized[@]}" -DKALVO_SANITIZE=ON -DKALVO_BUILD_BENCH=OFF -DKALVO_UNIT_SUITE=ON \
        -DKALVO_UNIT_SHARDS=$((2 * jobs))
      ;;
    openmpi)
      # The benchmarks of the exchange between processes and of the MPI time loop are built here.
      # A run that ends with a code other than 0 ends the job at once: by default mpirun waits two
      # seconds (odls_base_sigkill_timeout, before its SIGTERM and again before its SIGKILL), although
      # every process has written its files before it leaves; the bad-input tests end about a hundred
      # runs so. Shared memory without UCX starts each run a quarter of a second sooner. Without
      # --bind-to none, mpirun binds the processes to cores of its own choice, also outside those that
      # the tests were given (taskset), and a process's threads to one core.
      local launcher="mpirun.openmpi --allow-run-as-root --oversubscribe --mca mpi_yield_when_idle 1"
      launcher+=" --mca odls_base_sigkill_timeout 0 --mca pml ob1 --mca btl self,vader --bind-to none"
      configure openmpi "${optimised[@]}" -DKALVO_WITH_MPI=ON -DCMAKE_CXX_COMPILER=mpicxx.openmpi \
        -DKALVO_BUILD_BENCH=ON -DKALVO_UNIT_SUITE=OFF -DKALVO_CORE_FROM="$PWD/build/serial" \
        -DKALVO_SERIAL_PROGRAM="$PWD/build/serial/src/kalvovzo64" -DKALVO_SERIAL_RUNS="$PWD/build/serial-runs" \
        -DKALVO_MPI_LAUNCHER="$launcher"
      ;;
    tsan)
      configure tsan "${threaded[@]}" -DCMAKE_CXX_COMPILER=clang++ -DKALVO_THREAD_SANITIZE=ON \
        -DKALVO_BUILD_BENCH=OFF
      targets=(--target kalvo_tests kalvovzo64)
      ;;
    mpich)
      configure mpich "${optimised[@]}" -DKALVO_WITH_MPI=ON -DCMAKE_CXX_COMPILER=mpicxx.mpich \
        -DKALVO_BUILD_BENCH=OFF -DKALVO_UNIT_SUITE=OFF -DKALVO_CORE_FROM="$PWD/build/serial" \
        -DKALVO_SERIAL_PROGRAM="$PWD/build/serial/src/kalvovzo64" -DKALVO_SERIAL_RUNS="$PWD/build/serial-runs" \
        -DKALVO_MPI_LAUNCHER="mpiexec.mpich" \
        -DKALVO_E2E_PROCESSORS=$(( jobs < 4 ? jobs : 4 ))
      ;;
    *) echo "unknown variant $dir" >&2; exit 2 ;;
  esac
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake --build "build/$dir" -j "$jobs" "${targets[@]}"
}

mkdir -p build
# The serial runs that the MPI variants compare with, kept by the first for the second.
rm -rf build/serial-runs
# The MPI variants link the serial variant's model library and compare with its program, so it is
# always built first.
case " ${variants[*]} " in
  *" openmpi "*|*" mpich "*) [[ " ${variants[*]} " == *" serial "* ]] || build_variant serial ;;
esac

# Prints a phase line of the log with the seconds since the script started.
phase() {
  echo "=== $* [${SECONDS} s]"
}

# OpenMP threads that wait sleep instead of spinning: the tests run side by side on few cores.
export OMP_WAIT_POLICY=passive

# Runs the tests of a variant into build/<variant>.ctest.log. Many unit tests wait on files or
# sleep between retries: two per core. MPI tests start several processes each and reserve them
# (PROCESSORS).
# MPICH's waiting processes poll: with more processes than cores every exchange waits for a time
# slice of the scheduler, so on a machine of fewer than three cores its end-to-end runs start at most
# as many processes as there are cores (OpenMPI's processes yield and run on three there), and each of
# its end-to-end tests keeps as many cores as its runs start processes (KALVO_E2E_PROCESSORS), so
# that the runs of two tests never share them.
# The processes of one MPI run wait for each other at every exchange, and those of OpenMPI too slow
# down many times when much other work shares the cores (beside the AddressSanitizer build, the
# serial variant's year and its own bad-input tests, its end-to-end tests took up to 23 times as long
# as beside MPICH's build alone): the tests of an MPI variant start once those before them have ended,
# and MPICH's run alone. They compare with the serial runs that OpenMPI's tests kept, too.
# run_tests <variant> [log name] [ctest argument...]
run_tests() {
  local v=$1
  local log=${2:-$v}
  shift $(( $# < 2 ? $# : 2 ))
  local parallel=$(( 2 * jobs ))
  local most=0
  [[ $v == openmpi || $v == mpich ]] && parallel=$jobs
  [[ $v == mpich && $jobs -lt 3 ]] && most=$jobs
  local rc=0
  phase "tests of $log start"
  (cd "build/$v" && KALVO_E2E_MAX_PROCESSES=$most ctest -j "$parallel" --output-on-failure --timeout 900 "$@") \
    > "build/$log.ctest.log" 2>&1 || rc=$?
  phase "tests of $log end"
  return $rc
}

# The tests that run in the background ("<log name> <process id>"), in the order they started.
started=()
# start_tests <variant> [log name] [ctest argument...]
start_tests() {
  run_tests "$@" &
  started+=("${2:-$1} $!")
}
# Waits for the tests started so far and prints their logs.
finish_tests() {
  local entry log pid
  for entry in "${started[@]}"; do
    read -r log pid <<< "$entry"
    wait "$pid" || status=1
    phase "tests of $log"
    cat "build/$log.ctest.log"
  done
  started=()
}

# The tests of a variant run while the next variant builds: they leave the cores partly idle.
# The serial variant's longest test, the alpine example's year, starts as soon as the program is
# linked: it runs while the rest of the variant builds.
year=e2e.test_alpine_year
status=0
for v in "${variants[@]}"; do
  phase "$v"
  case $v in
    serial)
      build_variant serial kalvovzo64
      start_tests serial serial.year -R "^$year\$"
      build_variant serial
      start_tests serial serial -E "^$year\$"
      ;;
    openmpi|mpich)
      build_variant "$v"
      finish_tests
      start_tests "$v"
      [ "$v" = openmpi ] || finish_tests
      ;;
    *)
      build_variant "$v"
      start_tests "$v"
      ;;
  esac
done
finish_tests
phase "end"
exit $status
