#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# verify cut into four shards run by GNU parallel, as docs/verify.md shows it, then merged: the
# merged document is the single run's, field by field, with its lines and its status.
# Usage: parallel_shards_test.sh FLOORBENCH-CLI
set -euo pipefail
cli=$(realpath "$1")
source "$(dirname "$0")/job_runner_common.sh"
command -v parallel > /dev/null ||
  missing_tool "GNU parallel is not installed (Debian's parallel; scripts/install-deps.sh installs it)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
single_run "$work"

# parallel's status counts the jobs that did not end with 0; a shard that found a failing kernel
# ends with 1, so the job log is what tells a part that failed to run.
status=0
parallel --will-cite --halt never --joblog "$work/jobs" \
  "$cli" verify "${run[@]}" --quiet --shard {}/4 --json "$work/part{}.json" ::: 1 2 3 4 > /dev/null || status=$?
echo "parallel ended with status $status"
awk 'NR > 1 && $7 > 1 { bad = 1; print "a job ended with status " $7 ", signal " $8 ": " $0 } END { exit bad }' "$work/jobs"
[ "$(awk 'NR > 1' "$work/jobs" | wc -l)" = 4 ] || { echo "parallel ran $(awk 'NR > 1' "$work/jobs" | wc -l) jobs, not 4"; exit 1; }
merge_and_compare "$work"
echo "four shards under GNU parallel merged into the single run's document"
