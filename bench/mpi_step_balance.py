"""Prints the instructions of every process of an MPI run step by step (bench/mpi_step_balance.sh).

Reads the parts that callgrind wrote for each process (counts.<rank>.<part>: the first up to the
first step, then one per step, the last step in counts.<rank>), takes the instructions of each part without those of the
message passing library (its objects: OpenMPI's or MPICH's libraries and theirs), and prints them
side by side.
"""

import glob
import re
import subprocess
import sys

# The objects of the message passing library and of the libraries under it: their instructions are
# polling while a process waits, or moving messages.
LIBRARY_OBJECTS = ("openmpi", "libmpi", "libopen-", "libmpich", "libpmix", "libpmi", "libevent", "libhwloc",
                   "libucp", "libucs", "libuct", "libfabric")

LINE = re.compile(r"^\s*([\d,]+)\s+(?:\([^)]*\)\s+)?(\S.*)$")


def parts_of(directory, rank):
    """The files of a process's parts in the order of the run: counts.<rank>.1, .2, ..., counts.<rank>."""
    base = f"{directory}/counts.{rank}"
    numbered = glob.glob(f"{base}.*")
    numbered.sort(key=lambda name: int(name[len(base) + 1:]))
    return numbered + [base]


def work_of(path):
    """The instructions of a part, and those of the message passing library in it."""
    out = subprocess.run(["callgrind_annotate", "--auto=no", "--threshold=100", path], capture_output=True,
                         text=True, check=True).stdout
    total = library = 0
    for line in out.splitlines():
        if "PROGRAM TOTALS" in line:
            total = int(LINE.match(line).group(1).replace(",", ""))
            continue
        match = LINE.match(line)
        if match is None or "[" not in match.group(2):
            continue
        obj = match.group(2).rsplit("[", 1)[1]
        if any(name in obj for name in LIBRARY_OBJECTS):
            library += int(match.group(1).replace(",", ""))
    return total - library, library


def main():
    directory, processes = sys.argv[1], int(sys.argv[2])
    parts = []
    for rank in range(processes):
        names = parts_of(directory, rank)
        # The first part runs from the start of the time loop to the first step's agreement.
        parts.append([work_of(name) for name in names[1:]])
    steps = min(len(p) for p in parts)
    if steps < 1:
        print("no step was counted")
        return
    print("step  work of each process, 10^9 instructions (library in brackets)      largest/mean")
    largest_sum = mean_sum = 0.0
    for step in range(steps):
        work = [parts[rank][step][0] for rank in range(processes)]
        mean = sum(work) / processes
        cells = "  ".join(f"{w / 1e9:7.3f} ({parts[r][step][1] / 1e9:5.3f})" for r, w in enumerate(work))
        print(f"{step + 1:4d}  {cells}  {max(work) / mean:7.4f}")
        if step > 0:
            largest_sum += max(work)
            mean_sum += mean
    if steps < 2:
        return
    print(f"steps 2..{steps}: balance {100 * mean_sum / largest_sum:.2f} % (the means over the largest, summed)")
    if processes > 1:
        first = sum(parts[0][s][0] for s in range(1, steps))
        others = sum(parts[r][s][0] for r in range(1, processes) for s in range(1, steps)) / (processes - 1)
        print(f"steps 2..{steps}: process 0 works {100 * (first / others - 1):+.2f} % against the mean of the others")


if __name__ == "__main__":
    main()
