#!/usr/bin/env bash
# Fuzzes the reader of the operating rules of reservoirs and abstractions, the readers of the
# data assimilation (the brace blocks of a rule, the rows of its list file) and the glacier list of the
# dynamic glaciers (built from the parameters of "[ice_firn]" and the glacier grids, then changed in
# area) with libFuzzer (clang, with AddressSanitizer and UndefinedBehaviorSanitizer) for a fixed time
# each, starting from the corpora kept in tests/fixtures/{rules,assimilation,glacier}_fuzz_corpus, and
# merges the inputs that reach new code into them. The readers are built from their own sources. A
# crash, a hang, a sanitizer report or a code other than the FATAL codes of the reader fails the run
# and leaves the input in build/fuzz-rules/. The unit tests replay the corpora; CI does no fuzzing.
# Usage: scripts/fuzz-rules.sh [seconds per reader]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

. scripts/fuzz-packages.sh clang libclang-rt-14-dev

out=build/fuzz-rules
common="src/tables/entry_text.cpp src/common/string_helpers.cpp"
declare -A sources=(
  [rules]="tests/fuzz/rule_section_fuzz.cpp src/routing/rule_table.cpp"
  [assimilation]="tests/fuzz/assimilation_list_fuzz.cpp src/extras/data_assimilation_kernels.cpp
                  src/extras/key_value_block.cpp src/common/calendar.cpp"
  [glacier]="tests/fuzz/glacier_list_fuzz.cpp src/snow/glacier_entry.cpp"
)
for reader in rules assimilation glacier; do
  corpus=tests/fixtures/${reader}_fuzz_corpus
  mkdir -p "$out/$reader" "$corpus"
  # shellcheck disable=SC2086
  clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -Isrc -Itests \
    ${sources[$reader]} $common -o "$out/${reader}_fuzzer"
  cp -n "$corpus"/* "$out/$reader/" 2>/dev/null || true
  "$out/${reader}_fuzzer" "$out/$reader" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/${reader}_" -print_final_stats=1
  "$out/${reader}_fuzzer" -merge=1 "$corpus" "$out/$reader" > "$out/${reader}_merge.log" 2>&1
  echo "fuzzing the $reader reader without a finding; corpus: $(ls "$corpus" | wc -l) inputs"
done
