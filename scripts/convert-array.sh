#!/usr/bin/env bash
# One conversion per task of a Slurm array job: task i converts line i
# (counting from 0) of a list of input files into OUTDIR, one thread each.
#   sbatch --array=0-$(($(wc -l <files.txt) - 1)) scripts/convert-array.sh files.txt out --vertices 1000
# Without Slurm the same script runs unchanged from a plain loop:
#   for i in $(seq 0 $(($(wc -l <files.txt) - 1))); do
#     SLURM_ARRAY_TASK_ID=$i scripts/convert-array.sh files.txt out --vertices 1000; done
#SBATCH --job-name=quorvel-convert
#SBATCH --cpus-per-task=1
#SBATCH --mem=8G
#SBATCH --output=quorvel-convert-%A_%a.log
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 LIST OUTDIR [quorvel-convert options...]" >&2
  exit 2
fi
list=$1 outdir=$2
shift 2
task=${SLURM_ARRAY_TASK_ID:?set SLURM_ARRAY_TASK_ID (Slurm does) to the line to convert}
tool=${QUORVEL_CONVERT:-$(dirname "$0")/../build/release/src/cli/quorvel-convert}
input=$(sed -n "$((task + 1))p" "$list")
if [ -z "$input" ]; then
  echo "$list has no line $((task + 1))" >&2
  exit 2
fi
mkdir -p "$outdir"
name=$(basename "$input")
exec "$tool" "$input" "$outdir/${name%.*}.ppd" --threads 1 --quiet "$@"
