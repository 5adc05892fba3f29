#!/usr/bin/env python3
"""The training runs of a profile-guided build (cmake/profile_training.cmake), with a stand-in for the
instrumented program: each window's control file holds the window's eight values of [model_time] and
is otherwise its example's (alpine or basic); the counts that the runs leave reach the same places in the compiling
build, those of an earlier training are gone; a run that fails, runs that leave no counts and a
control file without the section stop the build with a message that names the cause.
Usage: profile_training_test.py <source dir>
"""
import pathlib
import subprocess
import sys
import tempfile

CONTROL = """[title]
a basin # with a comment
[model_time]
0       # start hour
1       # start day
10      # start month
2019    # start year
23      # end hour
30      # end day
9       # end month
2020    # end year

[zone_grid]
zones.asc
"""

# The runs in their order: (example, window) -> the eight values of [model_time].
WINDOWS = {
    ("alpine", "frost"): ["0", "10", "1", "2020", "23", "11", "1", "2020"],
    ("alpine", "winter"): ["0", "15", "1", "2020", "23", "16", "1", "2020"],
    ("alpine", "summer"): ["0", "10", "7", "2020", "23", "11", "7", "2020"],
    ("basic", "march"): ["0", "1", "3", "2020", "23", "31", "3", "2020"],
}

# The stand-in: appends its window's control file to a count file beside an object of the library,
# or fails (FAIL), or leaves nothing (NOTHING).
PROGRAM = """#!/bin/sh
[ -e "{root}/FAIL" ] && {{ echo "stand-in failed" >&2; exit 3; }}
[ -e "{root}/NOTHING" ] && exit 0
[ "$OMP_NUM_THREADS" = 1 ] || exit 4
mkdir -p "{counts}/Unity"
cat basin.ctl >> "{counts}/Unity/unity_0_cxx.cxx.gcda"
"""


def train(source, root, examples):
    run = subprocess.run(
        ["cmake", f"-DPROGRAM={root / 'program'}", f"-DEXAMPLES={examples}", f"-DWORK={root / 'runs'}",
         f"-DCOUNTS={root / 'counts'}", f"-DTARGET={root / 'target'}", f"-DSTAMP={root / 'stamp'}",
         "-P", str(pathlib.Path(source) / "cmake" / "profile_training.cmake")],
        capture_output=True, text=True)
    return run.returncode, " ".join((run.stdout + run.stderr).split())


def expected_control(example, values):
    lines = CONTROL.replace("a basin", f"the {example} basin").split("\n")
    start = lines.index("[model_time]") + 1
    for i, value in enumerate(values):
        lines[start + i] = value + lines[start + i][len(lines[start + i].split()[0]):]
    return "\n".join(lines)


def main():
    source = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch)
        examples = root / "examples"
        for name in ("alpine", "basic"):
            (examples / name).mkdir(parents=True)
            # The control files differ in their title: each run must take its own example's.
            (examples / name / "basin.ctl").write_text(CONTROL.replace("a basin", f"the {name} basin"))
            (examples / name / "zones.asc").write_text("a grid\n")
        program = root / "program"
        program.write_text(PROGRAM.format(root=root, counts=root / "counts"))
        program.chmod(0o755)
        # Counts of an earlier training, which must not add to those of this one.
        (root / "counts" / "Unity").mkdir(parents=True)
        (root / "counts" / "Unity" / "unity_0_cxx.cxx.gcda").write_text("earlier\n")

        code, output = train(source, root, examples)
        if code != 0:
            failures.append(f"training failed: {output}")
        else:
            for (example, name), values in WINDOWS.items():
                run = root / "runs" / f"{example}-{name}"
                control = (run / "basin.ctl").read_text()
                if control != expected_control(example, values):
                    failures.append(f"{example} {name}: control file\n{control}")
                if not (run / "zones.asc").exists():
                    failures.append(f"{example} {name}: the example's other files were not copied")
            copied = root / "target" / "Unity" / "unity_0_cxx.cxx.gcda"
            wanted = "".join(expected_control(example, values) for (example, _), values in WINDOWS.items())
            if not copied.exists() or copied.read_text() != wanted:
                failures.append("the counts of the four runs, and only those, did not reach the compiling build")
            if not (root / "stamp").exists():
                failures.append("no stamp written")

        alpine = examples / "alpine"
        basic = examples / "basic"
        # (case, file that switches the stand-in, example, its control file, expected message)
        cases = [
            ("a failing run", "FAIL", alpine, CONTROL,
             f"the training run of the profile (frost window of {alpine}) ended with 3: "
             f"see {root / 'runs' / 'alpine-frost' / 'run.log'}"),
            ("no counts", "NOTHING", alpine, CONTROL, f"the training runs of the profile left no counts (*.gcda) in "
             f"{root / 'counts'}"),
            ("no [model_time]", None, alpine, CONTROL.replace("[model_time]", "[model_times]"),
             f'{alpine}/basin.ctl: section "[model_time]" not found'),
            ("a short [model_time]", None, alpine, CONTROL[:CONTROL.index("9       # end month")],
             f'{alpine}/basin.ctl: section "[model_time]" has fewer than 8 lines'),
            ("no [model_time] in the basic example", None, basic, CONTROL.replace("[model_time]", "[model_times]"),
             f'{basic}/basin.ctl: section "[model_time]" not found'),
        ]
        for name, switch, example, control, expected in cases:
            kept = (example / "basin.ctl").read_text()
            (example / "basin.ctl").write_text(control)
            if switch:
                (root / switch).write_text("")
            code, output = train(source, root, examples)
            (example / "basin.ctl").write_text(kept)
            if switch:
                (root / switch).unlink()
            if code == 0 or " ".join(expected.split()) not in output:
                failures.append(f"{name}: exit {code}, expected the message '{expected}', got: {output}")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
