# Kalvo example basin: a small catchment stepped through a few days.
# Lines after "#" are comments; "$set $name = value" defines a symbol used below.
$set $outdir = output/
