#!/usr/bin/env python3
"""An MPI build that links a serial build's model library (KALVO_CORE_FROM) refuses, at configure
time, a library whose objects would not be those it compiles itself: a serial build with other flags
or build type, or an MPI build. Each case configures a scratch build of this MPI build's compiler and
must fail with the message that names the difference (this build itself shows that the same
settings pass).
Usage: core_from_test.py <source dir> <serial build dir> <this MPI build dir> <C++ compiler>
       <build type> <flags of the build type>
"""
import pathlib
import subprocess
import sys
import tempfile


def configure(source, scratch, compiler, build_type, flags, core_from, extra):
    run = subprocess.run(
        ["cmake", "-S", source, "-B", scratch, "-G", "Ninja", "-DKALVO_BUILD_TESTS=OFF", "-DKALVO_WITH_MPI=ON",
         f"-DCMAKE_CXX_COMPILER={compiler}", f"-DCMAKE_BUILD_TYPE={build_type}",
         f"-DCMAKE_CXX_FLAGS_{build_type.upper()}={flags}", f"-DKALVO_CORE_FROM={core_from}"] + extra,
        capture_output=True, text=True)
    # CMake wraps its messages: the words are compared without the line breaks.
    return run.returncode, " ".join((run.stdout + run.stderr).split())


def main():
    source, serial, mpi, compiler, build_type, flags = sys.argv[1:7]
    config = build_type.upper()
    # (case, flags, KALVO_CORE_FROM, further options, expected failure text)
    cases = [
        ("other flags", flags + " -fno-inline", serial, [],
         f'CMAKE_CXX_FLAGS_{config}: "{flags}" there, "{flags} -fno-inline" here'),
        ("a sanitizer", flags, serial, ["-DKALVO_SANITIZE=ON"], "KALVO_SANITIZE: OFF there, ON here"),
        ("an MPI build", flags, mpi, [], f"KALVO_CORE_FROM: {mpi} is an MPI build"),
    ]
    wrong = 0
    for name, case_flags, core_from, extra, expected in cases:
        with tempfile.TemporaryDirectory(dir=pathlib.Path(mpi)) as scratch:
            code, output = configure(source, scratch, compiler, build_type, case_flags, core_from, extra)
        if code == 0 or " ".join(expected.split()) not in output:
            wrong += 1
            print(f"{name}: exit code {code}, expected the failure {expected!r}\n{output}")
    print(f"{len(cases)} cases, {wrong} wrong")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
