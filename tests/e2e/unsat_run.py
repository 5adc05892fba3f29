"""The unsat_run fixture of the soil's end-to-end tests: its control file, the date stamps of its
hourly grids and stacks, and its station files rewritten with the hours a test wants."""

import datetime
import os

from kalvo_e2e import replace_once, rewrite_station_rows

FIXTURE = "unsat_run"
CONTROL = "unsat_run.ctl"
# Layers of the soil columns.
LAYERS = 6
START = datetime.datetime(2021, 6, 21)


def edit(directory, old, new):
    """Replaces old, which must stand in it, once in the control file in directory."""
    replace_once(os.path.join(directory, CONTROL), old, new)


def stamp(step):
    """The day ("YYYYMMDD") and the hour of the grids and stacks written at step (from 0)."""
    t = START + datetime.timedelta(hours=step)
    return t.strftime("%Y%m%d"), t.hour


def write_stations(directory, name, values, hours):
    """Rewrites the station file name in directory with the values (two stations) of every hour."""
    rewrite_station_rows(os.path.join(directory, name), START, hours, values)
