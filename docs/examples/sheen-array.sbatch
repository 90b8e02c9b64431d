#!/bin/sh
# A Slurm array job that enhances a music library on as many machines as the
# array has tasks: task K of N enhances shard K/N, and the shards together are
# exactly the library. Submit with the array starting at 1, for example
#
#   sbatch --array=1-16 --export=ALL,MUSIC=/srv/music,OUT=/srv/enhanced sheen-array.sbatch
#
# MUSIC and OUT must be paths every node sees (a shared file system). Run the
# same command again to resume: finished files are skipped. A task whose
# files fail exits 1, so `sacct` shows which shards to look at; to run only
# some of them again, say how many shards the library was split into:
#
#   sbatch --array=3,7 --export=ALL,MUSIC=...,OUT=...,SHARDS=16 sheen-array.sbatch
#SBATCH --job-name=sheen
#SBATCH --cpus-per-task=4
#SBATCH --output=sheen-%A_%a.log
set -eu
: "${MUSIC:?set MUSIC to the library to enhance}"
: "${OUT:?set OUT to the output directory}"
exec "${SHEEN:-sheen}" enhance --no-progress -r -j "${SLURM_CPUS_PER_TASK:-1}" \
    --shard "${SLURM_ARRAY_TASK_ID}/${SHARDS:-$SLURM_ARRAY_TASK_COUNT}" -o "$OUT" "$MUSIC"
