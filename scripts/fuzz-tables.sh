#!/usr/bin/env bash
# Fuzzes the entry readers of the soil table and of the land-use table, the readers of the irrigation
# table and of the multilayer land-use table, and the routing's reader of its descriptions and
# channel lines, with libFuzzer (clang, with AddressSanitizer and UndefinedBehaviorSanitizer) for a
# fixed time each, starting from the corpora kept in
# tests/fixtures/{soil,landuse,irrigation,multilayer,channel}_fuzz_corpus, and merges the
# inputs that reach new code into them. The readers need the model library: it is built with clang
# and the fuzzer's instrumentation in build/fuzz-core (as scripts/fuzz-storage.sh does). A crash, a
# leak, a sanitizer report, a lookup that is not finite or a table read whole that its users could
# not take fails the run and leaves the input in
# build/fuzz-tables/. The unit tests replay the corpora; CI does no fuzzing.
# Usage: scripts/fuzz-tables.sh [seconds per reader] [reader...]   (default 60, every reader)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift $(($# > 0 ? 1 : 0))
readers=("$@")
[ ${#readers[@]} -eq 0 ] && readers=(soil landuse irrigation multilayer channel)

. scripts/fuzz-packages.sh clang libclang-rt-14-dev libomp-14-dev

# Absolute paths: the channel target works in a scratch directory of its own.
out=$PWD/build/fuzz-tables
core=build/fuzz-core
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
cmake -S . -B "$core" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS=-O1 -g -fsanitize=fuzzer-no-link $flags" -DKALVO_BUILD_TESTS=OFF > /dev/null
cmake --build "$core" -j 3 --target kalvo_core

for table in "${readers[@]}"; do
  corpus=$PWD/tests/fixtures/${table}_fuzz_corpus
  mkdir -p "$out/$table" "$corpus"
  # shellcheck disable=SC2046,SC2086
  clang++ -std=c++20 -O1 -g -fsanitize=fuzzer $flags -fopenmp -Isrc -Itests "tests/fuzz/${table}_table_fuzz.cpp" \
    "$core/src/libkalvo_core.a" "$core/src/libkalvo_message_passing.a" \
    $(pkg-config --libs netcdf-cxx4) -o "$out/${table}_fuzzer"
  cp -n "$corpus"/* "$out/$table/" 2>/dev/null || true
  "$out/${table}_fuzzer" "$out/$table" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/${table}_" -print_final_stats=1
  "$out/${table}_fuzzer" -merge=1 "$corpus" "$out/$table" > "$out/${table}_merge.log" 2>&1
  echo "fuzzing the $table table without a finding; corpus: $(ls "$corpus" | wc -l) inputs"
done
