#!/usr/bin/env bash
# Profiles the time loop of the alpine example (examples/alpine) pass by pass with callgrind: two days of
# winter (15-16 January 2020) and two of summer (10-11 July 2020), each run from the example's inputs
# with its [model_time] moved to the window. Only the time loop is counted (--toggle-collect on
# ModellApplication::run()), so the set-up of the grids and the spin-up of the soil temperatures stay
# out. The instructions are repeatable on a machine loaded by other work, unlike seconds.
#
# The table gives, for each window, the instructions of each pass of the step (the calls of the time
# loop and of the parts before, between and after the sub-steps) and of the row loops that the passes
# run inside, with their share of the time loop. A pass that is not a row loop of its own (or inside
# one) runs on one thread whatever the number of threads.
#
# With --threads above 1 only the thread that runs the time loop is counted (the other threads of a row
# loop work outside ModellApplication::run()): what the threads take off it shows as a drop of the row
# loops' counts against one thread, and the rest is what stays on one thread. Callgrind runs the
# threads one at a time, so the timings that choose threads for a row loop are not those of a real run.
#
# Usage: bench/alpine_pass_profile.sh [--program PATH] [--threads N] [--windows "winter summer"]
#                                     [--work DIR] [--top N]
#   --program  a kalvovzo64, default the Release build of this checkout (built in build/bench-serial)
#   --threads  OMP_NUM_THREADS of the runs, default 1
#   --windows  the windows to run, default "winter summer"; "frost" (10-11 January 2020) is a cold
#              spell of freezing soils, whose time loop takes about three and a half times the
#              instructions of "winter", about 70 % of them in the heat transfer of the soil columns
#              (many short heat steps, two pow calls a frozen layer each)
#   --work     directory of the runs, default build/alpine-profile
#   --top      also list the N functions of most instructions of their own, default 0
# Each window takes about two minutes under callgrind on one thread.
set -euo pipefail
cd "$(dirname "$0")/.."
program=""
threads=1
windows="winter summer"
work=build/alpine-profile
top=0
while [ $# -gt 0 ]; do
  case "$1" in
    --program) program="$2"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    --windows) windows="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --top) top="$2"; shift 2 ;;
    *) sed -n '2,25p' "$0" >&2; exit 2 ;;
  esac
done
command -v valgrind > /dev/null || { echo "valgrind is not installed" >&2; exit 1; }
if [ -z "$program" ]; then
  cmake -S . -B build/bench-serial -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVO_BUILD_TESTS=OFF > /dev/null
  cmake --build build/bench-serial -j 2 --target kalvovzo64 > /dev/null
  program=build/bench-serial/src/kalvovzo64
fi
program=$(realpath "$program")
mkdir -p "$work"

for window in $windows; do
  case "$window" in
    winter) dates="15 1 2020 16 1 2020" ;;
    summer) dates="10 7 2020 11 7 2020" ;;
    frost) dates="10 1 2020 11 1 2020" ;;
    *) echo "unknown window $window (winter, summer or frost)" >&2; exit 2 ;;
  esac
  run="$work/$window"
  rm -rf "$run"
  cp -r examples/alpine "$run"
  # The eight values of [model_time]: start hour, day, month, year, end hour, day, month, year.
  python3 - "$run/basin.ctl" $dates << 'EOF'
import re, sys
path, d1, m1, y1, d2, m2, y2 = sys.argv[1:]
lines = open(path).read().split("\n")
start = lines.index("[model_time]") + 1
values = ["0", d1, m1, y1, "23", d2, m2, y2]
for i, value in enumerate(values):
    line = lines[start + i]
    if not re.match(r"^-?\d+", line):
        sys.exit(f"{path}: line {start + i + 1} of [model_time] holds no number")
    lines[start + i] = re.sub(r"^-?\d+", value, line)
open(path, "w").write("\n".join(lines))
EOF
  (cd "$run" && OMP_NUM_THREADS=$threads OMP_WAIT_POLICY=passive valgrind --tool=callgrind \
     --toggle-collect='ModellApplication::run()' --callgrind-out-file=callgrind.out \
     "$program" basin.ctl -diagfile:Kalvo_Diag.xml > run.log 2> valgrind.log) ||
    { echo "the $window run failed: $run/run.log, $run/valgrind.log" >&2; exit 1; }
  callgrind_annotate --tree=calling --inclusive=yes "$run/callgrind.out" > "$run/calling.txt"
  callgrind_annotate "$run/callgrind.out" > "$run/self.txt"
done

python3 - "$work" "$top" $windows << 'EOF'
import re, sys
work, top, windows = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
entry = re.compile(r"^\s*([\d,]+) \([\s\d.]+%\)\s+([*>])\s+\S*?:(.*?)(?: \((\d[\d,]*)x\))? \[/")

def calls(path):
    """Inclusive instructions of each function, and of each function called from each caller."""
    total, children, caller = {}, {}, None
    for line in open(path):
        m = entry.match(line)
        if not m:
            if not line.strip():
                caller = None
            continue
        count, kind, name = int(m.group(1).replace(",", "")), m.group(2), m.group(3)
        if kind == "*":
            caller = name
            total[name] = count
        elif caller is not None:
            children.setdefault(caller, []).append((name, count))
    return total, children

def short(name):
    name = re.sub(r"\(anonymous namespace\)::", "", name)
    name = re.sub(r"\((?:[^()]|\([^()]*\))*\)", "()", name)
    name = re.sub(r" ?\[clone \._omp_fn\.\d+\]", " (parallel region)", name)
    name = re.sub(r" ?\[clone [^\]]*\]", "", name)
    return name.strip()

# The parts of the step and the calls of each one that are listed.
parts = ["ModellApplication::run()", "ModellApplication::BeforeSubSteps()", "ModellApplication::SubStep(int)",
         "ModellApplication::AfterSubSteps()"]
# The bodies of the row loops (a lambda of one row) and the OpenMP regions.
loops = re.compile(r"^[^{]*::\{lambda\(int\)#\d+\}::operator\(\)\(int\) const$|\._omp_fn\.")
for window in windows:
    total, children = calls(f"{work}/{window}/calling.txt")
    loop = total.get("ModellApplication::run()", 0)
    print(f"\n{window}: time loop {loop:,} instructions")
    print(f"{'instructions':>15} {'share':>6}  pass")
    for part in parts:
        if part not in total:
            continue
        if part != parts[0]:
            print(f"{total[part]:>15,} {100 * total[part] / loop:5.1f}%  {short(part)}")
        for name, count in sorted(children.get(part, []), key=lambda x: -x[1]):
            if count < loop / 1000 or name in parts:
                continue
            indent = "  " if part == parts[0] else "    "
            print(f"{count:>15,} {100 * count / loop:5.1f}%  {indent}{short(name)}")
    # The row loops: their bodies run in threads where the loop's choice takes them there; the rest of
    # the time loop runs on one thread.
    print(f"{'':>15} {'':>6}  row loop bodies and parallel regions:")
    regions = [(n, c) for n, c in total.items() if loops.search(n)]
    for name, count in sorted(regions, key=lambda x: -x[1]):
        if count >= loop / 500:
            print(f"{count:>15,} {100 * count / loop:5.1f}%    {short(name)[:110]}")
    if top > 0:
        print(f"{'':>15} {'':>6}  functions of most instructions of their own:")
        own = re.compile(r"^\s*([\d,]+) \([\s\d.]+%\)\s+\S*?:(.*?) \[")
        shown = 0
        for line in open(f"{work}/{window}/self.txt"):
            m = own.match(line)
            if m and shown < top and "PROGRAM TOTALS" not in line:
                count = int(m.group(1).replace(",", ""))
                print(f"{count:>15,} {100 * count / loop:5.1f}%    {short(m.group(2))[:110]}")
                shown += 1
EOF
