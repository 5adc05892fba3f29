#!/usr/bin/env bash
# Builds kalvovzo64 and runs the example basin in build/example-run/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVO_BUILD_TESTS=OFF > /dev/null
cmake --build build/release -j "$(nproc)"
rm -rf build/example-run
cp -r examples/basic build/example-run
cd build/example-run
# Threads that wait sleep instead of spinning: the cell loops are short, and spinning threads slow the
# run down on a machine whose cores are busy with other work.
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}
../release/src/kalvovzo64 basin.ctl -diagfile:Kalvo_Diag.xml -diaglevel:info "$@"
echo "grids and zone tables are in build/example-run/output/, the diagnostics file is build/example-run/Kalvo_Diag.xml"
