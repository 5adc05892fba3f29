"""The water that the storage content file written at the end of a run holds in the runoff concentration
and the channels, in mm of the basin: the model writes no other output of it but the content of the
runoff concentration of every step ("_store" beside the total runoff's table)."""

import math
import os
import re


# The runoff concentration and the channels hold water that appears in no output during the run; the
# sections of the storage content file written at the end give their contents.

def section(text, name):
    """The lines of a section of the storage content file, up to the next section."""
    start = text.index("[%s]" % name)
    end = text.find("\n[", start + 1)
    return text[start:end if end >= 0 else len(text)].split("\n")


def linear_storage(outflow, constant, step):
    """The content of a linear storage of the form out = in (1 - h) + h out', h = exp(-step/constant),
    from its outflow (in the same units as its inflow per step): h / (1 - h) times the outflow."""
    h = math.exp(-step / constant)
    return outflow * h / (1 - h)


def runoff_concentration_content(text, weights, name="unsatzon_model_v2", interflow=True):
    """The water in the runoff concentration at the end, in mm of the basin: of every subbasin, the
    runoff of the flow-time zones 2.. (zone 1 has left in the last step; sx over the cell weight of
    zone 1) and the linear storages of direct runoff and interflow (their outflows QDd, QIi); those of
    the section name, the surface routing's ("SurfaceRoutingModel") with the soil's storage constants;
    without interflow the direct runoff's alone."""
    soil = section(text, "unsatzon_model_v2")
    step = float(soil[2].split()[0])
    kd = [float(v) for v in soil[4].split("(")[0].split()]
    ki = [float(v) for v in soil[5].split("(")[0].split()]
    lines = section(text, name)
    total = 0.0
    i = 0
    while i < len(lines):
        found = re.match(r"^(\d+) (\d+) \(zone", lines[i])
        if not found:
            i += 1
            continue
        s, zones = int(found.group(1)), int(found.group(2))
        qd = [lines[i + 1 + 2 * k].split() for k in range(zones)]
        qi = [lines[i + 2 + 2 * k].split() for k in range(zones)]
        content = sum(sum(float(z[k][1]) for k in range(1, zones)) / float(z[0][4]) for z in (
            (qd, qi) if interflow else (qd,)))
        content += linear_storage(float(lines[i + 1 + 2 * zones].split()[0]), kd[s - 1], step)
        if interflow:
            content += linear_storage(float(lines[i + 2 + 2 * zones].split()[0]), ki[s - 1], step)
        total += content * weights[s]
        i += 2 * zones + 3
    return total


def wq_row(x, q_min, log_step, rows, step_minutes):
    """The row of a water-level-discharge table for a flow x in mm per step."""
    q = 16666.668 / step_minutes * x
    return int(min(max(math.ceil(math.log(max(1e-7, q) / q_min) / log_step), 1), rows))


def channel_content(buffer, outflows, flood_shares, subint, max_delay, delays, row_of, k_main, k_flood):
    """The water of a channel of sub-channels in mm per its area: of sub-channel j, the elements of
    its translation buffer still in transit (the delay of its last inflow, the first subint elements
    of its segment, in sub-intervals) and its main-channel and flood-plain linear storages, one chain per
    sub-interval (each carries a subint-th of the flow)."""
    segment = subint + max_delay
    total = 0.0
    for j in sorted(outflows):
        base = (j - 1) * segment
        delay = min(delays[row_of(max(buffer[base + 1:base + subint + 1]))], delays[1])
        total += sum(buffer[base + subint + 1:base + subint + delay + 1]) / subint
        g = flood_shares[j]
        total += sum((1 - g) * linear_storage(q, k_main, 1.0) + g * linear_storage(q, k_flood, 1.0)
                     for q in outflows[j]) / subint
    return total


def channel_states(text):
    """{subbasin position: (subint, max_delay, buffer, outflows, flood shares)} of the channels in the
    routing section of a storage content file (the buffer from element 1, index 0 unused)."""
    routing = "\n".join(section(text, "routing_model_v2"))
    parts = re.split(r"\n0 (\d+) (\d+) (\d+) (\d+) \(tracer/flow index and tributary subbasin[^\n]*\n", routing)
    states = {}
    for k in range(1, len(parts), 5):
        p, subint, max_delay, subchannels = (int(v) for v in parts[k:k + 4])
        body = parts[k + 4]
        buffer = [0.0] + [float(v) for v in body.split("\n\n", 1)[0].split()]
        outflows = {int(m.group(2)): [float(v) for v in m.group(1).split()]
                    for m in re.finditer(r"^(.*)\(wqtab\[[^\]]*\]\.Qaus\[subchannel (\d+)\]", body, re.M)}
        shares = {int(m.group(2)): float(m.group(1))
                  for m in re.finditer(r"^(\S+) \(wqtab\[[^\]]*\]\.qvzuq\[subchannel (\d+)\]", body, re.M)}
        assert sorted(outflows) == list(range(1, subchannels + 1)) == sorted(shares), (p, outflows.keys())
        states[p] = (subint, max_delay, buffer, outflows, shares)
    return states


def channels_content(directory, text, first_hour_text, weights):
    """(end, start) water of every channel in mm of the basin. The channels start full with the start
    runoff of the subbasins (every buffer element, every sub-channel outflow), which no output gives:
    the state after the first hour gives it as the outflow of every sub-channel in the first
    sub-interval, the retention of buffers that still hold nothing else (the first hour's own water
    reaches the sub-channels' outflow in a later sub-interval, if at all)."""
    with open(os.path.join(directory, "basin.ctl")) as f:
        control = f.read()
    first = re.search(r"\[routing_model\]\n.*\n.*\n(\S+) (\S+) (\S+) ", control)
    q_min, q_max, intervals = (float(v) for v in first.groups())
    log_step = math.log(q_max / q_min) / intervals
    constants = {int(m.group(1)): (float(m.group(2)), float(m.group(3)))
                 for m in re.finditer(r"^OL (\d+) \(kh = ([0-9.]+), kv = ([0-9.]+),", control, re.M)}
    starts = channel_states(first_hour_text)
    end, start = 0.0, 0.0
    for p, (subint, max_delay, buffer, outflows, shares) in channel_states(text).items():
        delays = {}
        with open(os.path.join(directory, "wq_table.%03d" % p)) as f:
            for line in f:
                fields = line.split()
                if len(fields) == 12 and fields[0].isdigit():
                    delays[int(fields[0])] = int(fields[10])
        row_of = lambda x: wq_row(x, q_min, log_step, len(delays), 60.0)  # noqa: E731
        k_main, k_flood = constants[p]
        end += weights[p] * channel_content(buffer, outflows, shares, subint, max_delay, delays, row_of,
                                            k_main, k_flood)
        first_outflows = [flows[0] for flows in starts[p][3].values()]
        q0 = first_outflows[0]
        assert all(abs(q - q0) <= 1e-12 * q0 for q in first_outflows), (p, first_outflows)
        start += weights[p] * channel_content([0.0] + [q0] * (len(buffer) - 1),
                                              {j: [q0] * subint for j in outflows}, {j: 0.0 for j in shares},
                                              subint, max_delay, delays, row_of, k_main, k_flood)
    return end, start
