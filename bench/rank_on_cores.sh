#!/bin/sh
# Runs one process of an MPI run (under the launcher, in place of the program) on cores of its own,
# and writes its peak resident memory (kB) to rss.<rank> in the current directory.
#   rank_on_cores.sh THREADS "CORE CORE ..." PROGRAM [ARGUMENTS...]
# Process r takes the THREADS cores from position r x THREADS of the list. Binding by the launcher
# (OpenMPI's --bind-to core) would count cores from the first of the machine, whatever cores the
# launcher itself was given with taskset.
threads=$1
cores=$2
shift 2
rank=${OMPI_COMM_WORLD_RANK:-${PMI_RANK:-0}}
mine=$(echo "$cores" | tr ' ' '\n' | sed '/^$/d' | tail -n +$((rank * threads + 1)) | head -n "$threads" | paste -sd, -)
if [ -z "$mine" ]; then
  echo "rank_on_cores.sh: no cores left for process $rank in \"$cores\"" >&2
  exit 2
fi
exec taskset -c "$mine" /usr/bin/time -f %M -o "rss.$rank" "$@"
