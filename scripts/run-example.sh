#!/usr/bin/env bash
# Builds kalvovzo64 and runs an example basin: without an argument examples/basic in build/example-run/,
# with "alpine" examples/alpine in build/example-run-alpine/. Further arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
example=basic
run=build/example-run
if [ "${1:-}" = alpine ]; then
  example=alpine
  run=build/example-run-alpine
  shift
fi
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVO_BUILD_TESTS=OFF > /dev/null
cmake --build build/release -j "$(nproc)"
rm -rf "$run"
cp -r "examples/$example" "$run"
cd "$run"
# Threads that wait sleep instead of spinning: the cell loops are short, and spinning threads slow the
# run down on a machine whose cores are busy with other work.
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}
../release/src/kalvovzo64 basin.ctl -diagfile:Kalvo_Diag.xml -diaglevel:info "$@"
echo "grids and zone tables are in $run/output/, the diagnostics file is $run/Kalvo_Diag.xml"
if [ "$example" = alpine ]; then
  echo "the lake's and the reservoir's balances are $run/output/lake_1.txt and reservoir_2.txt, the values at" \
       "three points $run/output/points.txt"
fi
