#!/usr/bin/env bash
# Checks (or, with --record, rewrites) the sha256 of what quorvel-convert
# writes for one input file in each mode of the table: converted to 1000
# vertices, to an L2 target of 1 %, to 1000 vertices refined three levels,
# and plainly converted to every output format. Written bytes are a
# contract: a row changes only with a change that means to change it.
#   output_hashes.sh TOOL INPUT TABLE WORKDIR [--record] [-- EXTRA-ARGS...]
# INPUT is relative to the project root (../shared/data/...); EXTRA-ARGS go
# to every run (e.g. --threads 8) and must not change any byte.
set -uo pipefail
tool=$1 input=$2 table=$3 work=$4
shift 4
record=0
if [ "${1:-}" = --record ]; then record=1; shift; fi
[ "${1:-}" = -- ] && shift
extra=("$@")

name=${input#../shared/data/}
mkdir -p "$work"
modes=("to1000.ppd:--vertices 1000" "l2-1.ppd:--l2 1" "to1000-levels3.ppd:--vertices 1000 --levels 3"
  "plain.ppd:" "plain.smf:" "plain.wrl:" "plain.obj:" "plain.ply:" "plain.off:" "plain.stl:")
rows=()
for entry in "${modes[@]}"; do
  mode=${entry%%:*}
  read -r -a args <<<"${entry#*:}"
  out="$work/$(basename "$name").$mode"
  rm -f "$out"
  "$tool" "$input" "$out" "${args[@]}" "${extra[@]}" --quiet >"$work/last.log" 2>&1
  rc=$?
  if [ $rc -eq 0 ]; then
    rows+=("$name $mode $(sha256sum "$out" | cut -d' ' -f1)")
  else
    rows+=("$name $mode exit-$rc")
  fi
  rm -f "$out"
done

if [ $record -eq 1 ]; then
  # Replace this input's rows, keep the others, stay sorted.
  { [ -f "$table" ] && grep -v "^$name " "$table"; printf '%s\n' "${rows[@]}"; } | LC_ALL=C sort >"$table.new"
  mv "$table.new" "$table"
  echo "recorded ${#rows[@]} rows for $name"
  exit 0
fi

failed=0
for row in "${rows[@]}"; do
  key=${row% *}
  want=$(grep "^$key " "$table" | cut -d' ' -f3)
  if [ -z "$want" ]; then
    echo "no row for '$key' in $table (got ${row##* })"; failed=1
  elif [ "$want" != "${row##* }" ]; then
    echo "changed: $key: table has $want, got ${row##* }"; failed=1
  fi
done
[ $failed -eq 0 ] && echo "${#rows[@]} outputs of $name as in the table"
exit $failed
