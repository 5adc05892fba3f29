"""The alpine tracer copy's balance day by day, by hand: runs the copy from a first day over 1, 2, ..
days (each run starts without tracer in its stores) and prints the terms of each run and the residual
that each day adds (input minus the stores at the end and what left), so that a leak shows on the day
and in the store where it happens. With --no-groundwater the groundwater model is off (the soil
columns keep their own table) and the balance has no groundwater term.

    KALVO_PROGRAM=build/serial/src/kalvovzo64 python3 tests/e2e/alpine_tracer_balance.py 2019-10-01 3
    ... alpine_tracer_balance.py 2020-05-01 3 --no-groundwater

The runs go to the scratch directory of the end-to-end tests (KALVO_SCRATCH_DIR)."""

import argparse
import datetime
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kalvo_e2e import run, scratch  # noqa: E402
from test_alpine_identity import copy_example, state_at_end, window  # noqa: E402
from test_alpine_tracer import tracer_balance, tracer_copy  # noqa: E402

GROUNDWATER_ON = "[groundwater_flow]\n1       # on\n"
GROUNDWATER_OFF = "[groundwater_flow]\n0       # off\n"


def without_groundwater(text):
    """The control file with the groundwater model switched off."""
    if text.count(GROUNDWATER_ON) != 1:
        raise ValueError("no groundwater section switched on in the control file")
    return text.replace(GROUNDWATER_ON, GROUNDWATER_OFF)


def day_balance(first, days, groundwater=True):
    """The terms of the copy run from first (a date) over days days."""
    period = (first.timetuple()[:3], (first + datetime.timedelta(days=days - 1)).timetuple()[:3])

    def edit(text):
        text = tracer_copy(text)
        if not groundwater:
            text = without_groundwater(text)
        return window(state_at_end(text), period)
    directory = scratch("alpine_tracer_balance_%s_%d%s" % (first.isoformat(), days, "" if groundwater else "_nogw"))
    copy_example(directory, edit)
    result = run(["basin.ctl"], directory, timeout=1800, extra_env={"OMP_NUM_THREADS": "1"})
    if result.returncode != 0:
        raise SystemExit("the run in %s failed:\n%s" % (directory, result.stdout[-3000:]))
    terms, _ = tracer_balance(directory, period)
    return terms


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("first", help="first day, YYYY-MM-DD")
    parser.add_argument("days", type=int)
    parser.add_argument("--no-groundwater", action="store_true")
    arguments = parser.parse_args()
    first = datetime.date.fromisoformat(arguments.first)
    previous = 0.0
    for days in range(1, arguments.days + 1):
        terms = day_balance(first, days, not arguments.no_groundwater)
        print("%s +%d day(s): %s" % (first.isoformat(), days,
                                     ", ".join("%s %.6g" % (k, v) for k, v in terms.items() if v != 0)))
        print("    residual %.6g (%.3g of the input), the day's %.6g" %
              (terms["residual"], terms["residual"] / terms["input"] if terms["input"] else 0,
               terms["residual"] - previous))
        previous = terms["residual"]


if __name__ == "__main__":
    main()
