#!/usr/bin/env python3
"""Runs check_layers.py on small source trees: which includes it refuses, above all those of kernels.

Each case is a tree of one file with one include; the checker must exit 1 exactly when the include
goes upward or is a kernel's include of tables/, framework/ or config/. The MPI cases are a file of
one line: only the message passing may include <mpi.h> or ask for KALVO_MPI.
"""
import pathlib
import subprocess
import sys
import tempfile

CHECKER = pathlib.Path(__file__).resolve().parent / "check_layers.py"

# (file below src/, included header, refused)
CASES = [
    ("unsatzone/soil_column_cell.cpp", "tables/soil_table_entry.h", True),
    ("unsatzone/soil_column.h", "framework/model_types.h", True),
    ("unsatzone/root_water.cpp", "config/teilmodellklasse.h", True),
    ("unsatzone/groundwater_table.cpp", "tables/soil_table_entry.h", True),
    ("snow/snow_cell_kernels.cpp", "framework/diagstream.h", True),
    ("landsurface/evapotranspiration_kernels.h", "tables/landuse_table_entry.h", True),
    ("meteo/meteointerpol_kernels.cpp", "framework/diagstream.h", True),
    ("routing/channel_step_kernel.cpp", "tables/routing_table_entry.h", True),
    ("routing/channel_step_kernel.h", "config/teilmodellklasse.h", True),
    # A kernel may include other kernels and the common helpers.
    ("unsatzone/soil_column_cell.cpp", "unsatzone/root_water.h", False),
    ("routing/channel_step_kernel.cpp", "common/fatal.h", False),
    # The adapters beside the kernels may include tables/, framework/ and config/.
    ("unsatzone/unsatzon_soilcolumns.cpp", "tables/soil_table_entry.h", False),
    ("unsatzone/soil_table_hydraulics.cpp", "tables/soil_table_entry.h", False),
    ("meteo/meteointerpol_weights.cpp", "framework/diagstream.h", False),
    # Upward includes stay refused for every file.
    ("tables/soil_table_entry.cpp", "unsatzone/soil_column.h", True),
    ("framework/grid_kernels.cpp", "meteo/meteointerpol.h", True),
]

# (file below src/, its one line, refused)
MPI_CASES = [
    ("parallel/communicator.cpp", "#include <mpi.h>", False),
    ("parallel/mpi_environment.cpp", "#ifdef KALVO_MPI", False),
    ("parallel/communicator.h", "#include <mpi.h>", True),
    ("parallel/mpi_environment.h", "#ifdef KALVO_MPI", True),
    ("framework/modelobject_exchange.cpp", "#if defined(KALVO_MPI) && KALVO_MPI", True),
    ("gridio/gridfileobject_gridwrite.cpp", "  #  include   <mpi.h>", True),
    # Names that merely contain the word, and comments, are no MPI lines.
    ("framework/diagstream.cpp", "#ifdef KALVO_MPI_TRACE_X", False),
    ("framework/diagstream.cpp", "// without KALVO_MPI the one process writes", False),
]


def refused(relative, line):
    with tempfile.TemporaryDirectory() as directory:
        path = pathlib.Path(directory) / relative
        path.parent.mkdir(parents=True)
        path.write_text(f"{line}\n", encoding="utf-8")
        run = subprocess.run([sys.executable, str(CHECKER), directory], capture_output=True, text=True)
        return run.returncode == 1, run.stdout


def main():
    wrong = 0
    cases = [(relative, f'#include "{included}"', expected) for relative, included, expected in CASES]
    for relative, line, expected in cases + MPI_CASES:
        result, output = refused(relative, line)
        if result != expected:
            wrong += 1
            print(f"{relative}: {line}: {'refused' if result else 'accepted'}, expected "
                  f"{'refused' if expected else 'accepted'}\n{output}")
    print(f"{len(cases) + len(MPI_CASES)} cases, {wrong} wrong")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
