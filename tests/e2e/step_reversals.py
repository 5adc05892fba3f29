"""Series that swing back and forth from step to step: a value whose change reverses between
neighbouring steps, both changes beyond a size that matters. The hourly outputs of a sound model move
smoothly or in single jumps; a scheme that overshoots makes every step undo the one before."""

import math
import re


def reversals(values, threshold):
    """The number of steps whose change reverses the change before it, both larger than threshold, and
    the number of steps that could (the inner points of the series)."""
    count = 0
    for before, now, after in zip(values, values[1:], values[2:]):
        first = now - before
        second = after - now
        if abs(first) > threshold and abs(second) > threshold and first * second < 0:
            count += 1
    return count, max(len(values) - 2, 0)


def relative_threshold(values, share=0.05):
    """share of the mean size of a series (its mean absolute value)."""
    finite = [abs(v) for v in values if math.isfinite(v)]
    return share * sum(finite) / len(finite) if finite else 0.0


def tab_columns(path, first_data=r"^\s*\d+\t"):
    """{column name: [values]} of a tab-separated table whose header line names its columns and whose
    data lines begin with a number (the last header line before the data names them)."""
    header = None
    columns = None
    with open(path) as f:
        for line in f:
            fields = line.rstrip("\n").rstrip("\t").split("\t")
            if not re.match(first_data, line):
                header = [name.strip() for name in fields]
                continue
            if columns is None:
                columns = {name: [] for name in header}
            for name, value in zip(header, fields):
                try:
                    columns[name].append(float(value))
                except ValueError:
                    pass
    return columns or {}


def report_lines(texts, layer):
    """(count, mean, max) of the groundwater's oscillation report lines of a layer, in order."""
    pattern = re.compile(r"GWlevel %d, MPI-rank \d+, .* osc\. at (\d+) points \(av: ([^,]+), max ([^)]+)\)" % layer)
    found = []
    for text in texts:
        m = pattern.search(text)
        if m:
            found.append((int(m.group(1)), float(m.group(2)), float(m.group(3))))
    return found
