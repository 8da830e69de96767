#!/usr/bin/env bash
# Generates the candidate pool that build_stage_set picks the stage set
# from: one generate_stage run per line of `commands`, run side by side and
# gathered in the order of the lines, so the pool is the same on any
# machine. Each run is bounded by state counts, not by time.
# Usage: tools/generate_pool.sh BUILD_DIR POOL_FILE [PARALLEL_JOBS]
set -euo pipefail
usage() {
  echo "usage: tools/generate_pool.sh BUILD_DIR POOL_FILE [PARALLEL_JOBS]" >&2
  echo "  BUILD_DIR      a build tree holding tools/generate_stage (e.g. build)" >&2
  echo "  POOL_FILE      where the candidate stages are written" >&2
  echo "  PARALLEL_JOBS  generate_stage runs side by side (default 4)" >&2
  exit 2
}
if [ $# -lt 2 ] || [ $# -gt 3 ]; then usage; fi
if [ ! -x "$1/tools/generate_stage" ]; then
  echo "generate_pool.sh: no $1/tools/generate_stage (build the tree first)" >&2
  usage
fi
if [ $# -eq 3 ] && ! [[ $3 =~ ^[1-9][0-9]*$ ]]; then
  echo "generate_pool.sh: PARALLEL_JOBS must be a whole number above 0, not '$3'" >&2
  usage
fi
build=$(cd "$1" && pwd) pool=$2 jobs=${3:-4}
common="density=8-16 measure=1 reach=3 grouped=70 states=1000000 runs=1000000 trim=1"
commands() {
  for s in $(seq 201 260); do echo "boxes=2 width=4-6 height=4-5 attempts=30 cap=300000 checks=4 floor=30 $common seed=$s"; done
  for s in $(seq 301 380); do echo "boxes=3 width=5-7 height=4-6 attempts=30 cap=1000000 checks=4 floor=40 $common seed=$s"; done
  for s in $(seq 401 480); do echo "boxes=4 width=6-8 height=5-7 attempts=25 cap=1500000 checks=4 floor=50 $common seed=$s"; done
  for s in $(seq 501 580); do echo "boxes=5 width=6-9 height=5-8 attempts=20 cap=2000000 checks=4 floor=60 $common seed=$s"; done
  for s in $(seq 601 650); do echo "boxes=6 width=7-9 height=6-8 attempts=12 cap=2500000 checks=3 floor=60 $common seed=$s"; done
  # Compact rooms for the closing stages.
  for s in $(seq 581 620); do echo "boxes=5 width=6-8 height=5-7 attempts=20 cap=2000000 checks=4 floor=44 $common seed=$s"; done
  for s in $(seq 651 690); do echo "boxes=6 width=6-8 height=6-8 attempts=12 cap=2500000 checks=3 floor=48 $common seed=$s"; done
  for s in $(seq 621 680); do echo "boxes=5 width=6-8 height=5-7 attempts=20 cap=2000000 checks=4 floor=36 $common seed=$s"; done
  for s in $(seq 691 790); do echo "boxes=6 width=6-8 height=6-8 attempts=12 cap=2500000 checks=3 floor=42 $common seed=$s"; done
}
parts=$(mktemp -d)
trap 'rm -rf "$parts"' EXIT
export build parts
# A run that finds no stage leaves an empty part.
commands | nl -w4 -n rz -s ' ' |
  xargs -P "$jobs" -L 1 bash -c 'n=$1; shift; "$build/tools/generate_stage" "$@" > "$parts/$n.txt" 2>/dev/null || true' _
cat "$parts"/*.txt > "$pool"
echo "$(grep -c '^;' "$pool") candidates in $pool"
