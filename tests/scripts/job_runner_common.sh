# SPDX-License-Identifier: MIT
# Shared by the job-runner tests: the run they cut into shards, the single run to compare with,
# and what a missing runner means. Sourced, with $cli set to the floorbench-cli under test.

# Two kernels, one failing under the Single and Double settings, so failures fall in every shard
# and the merge has to order them.
run=(FloorExtendedQVMPas1 FloorDoubleQVM1 --samples 200000 --seed 7)

# A tool that is not installed skips the test (status 77), unless FLOORBENCH_JOB_RUNNERS=required
# (scripts/test.sh, which installs them, sets it): in CI a missing tool is a failure.
missing_tool() {
  echo "$1"
  if [ "${FLOORBENCH_JOB_RUNNERS:-}" = required ]; then
    echo "FLOORBENCH_JOB_RUNNERS=required: failing instead of skipping"
    exit 1
  fi
  echo "SKIPPED"
  exit 77
}

# The single run's document, lines and status, to compare the merge with.
single_run() {
  local folder=$1
  single_status=0
  "$cli" verify "${run[@]}" --quiet --json "$folder/single.json" > "$folder/single.out" || single_status=$?
  [ "$single_status" -le 1 ] || { echo "the single run ended with status $single_status"; exit 1; }
}

# Merges part1..part4 of $folder and compares the result with the single run.
merge_and_compare() {
  local folder=$1 here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  local merge_status=0
  "$cli" merge "$folder"/part{1,2,3,4}.json --json "$folder/run.json" > "$folder/run.out" || merge_status=$?
  [ "$merge_status" = "$single_status" ] ||
    { echo "merge ended with status $merge_status, the single run with $single_status"; exit 1; }
  cmp -s "$folder/single.out" "$folder/run.out" ||
    { echo "merge's lines differ from the single run's:"; diff "$folder/single.out" "$folder/run.out"; exit 1; }
  python3 "$here/same_document.py" "$folder/single.json" "$folder/run.json"
}
