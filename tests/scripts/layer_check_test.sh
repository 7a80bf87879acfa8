#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/layer-check.sh on small trees, one include line each: it must refuse a front end that
# includes an engine or src/load, src/ui including the form, and src/load including an engine or
# the command layer; and let the command layer, the form and src/load include what they build on.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# file | include line | expected status
cases=(
  'src/cli/Verb.cpp|#include "timing/BenchOutput.h"|1'
  'src/cli/Verb.cpp|#include <verify/Verify.h>|1'
  'src/cli/Verb.cpp|  #  include "load/Runner.h"|1'
  'src/ui/Window.h|#include "validation/Validation.h"|1'
  'src/ui/chart/Chart.cpp|#include "benchmark/TimedSweeps.h"|1'
  'src/ui/Window.cpp|#include "MainUnit.h"|1'
  'src/MainUnit.cpp|#include "timing/CpuSurvey.h"|1'
  'src/main.cpp|#include "load/KernelLibrary.h"|1'
  'src/cli/Verb.cpp|#include "command/BenchCommand.h"|0'
  'src/cli/Verb.cpp|#include "output/BenchOutput.h"|0'
  'src/ui/Window.cpp|#include "command/KernelSession.h"|0'
  'src/MainUnit.cpp|#include "ui/Controls.h"|0'
  'src/main.cpp|#include "MainUnit.h"|0'
  'src/command/Bench.cpp|#include "timing/BenchRun.h"|0'
  'src/cli/Verb.cpp|// #include "timing/BenchRun.h" in a comment|0'
  'src/load/Runner.h|#include "verify/VerifyResults.h"|1'
  'src/load/KernelLibrary.cpp|#include <benchmark/TimedSweeps.h>|1'
  'src/load/Runner.cpp|#include "command/RunnerClient.h"|1'
  'src/load/TrialPage.S|#include "timing/Tsc.h"|1'
  'src/load/Runner.cpp|#include "load/TrialPage.h"|0'
  'src/load/Runner.cpp|#include "rtl/ControlWord.h"|0'
  'src/load/KernelLibrary.cpp|#include "kernels/PrecisionTraits.h"|0'
)
failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r file line expected <<<"$c"
  tree="$work/tree"
  rm -rf "$tree"
  mkdir -p "$tree/scripts" "$tree/src/cli" "$tree/src/ui" "$tree/src/load"
  cp "$source_dir/scripts/layer-check.sh" "$tree/scripts/"
  : > "$tree/src/MainUnit.h"
  : > "$tree/src/MainUnit.cpp"
  : > "$tree/src/main.cpp"
  mkdir -p "$(dirname "$tree/$file")"
  printf '// SPDX-License-Identifier: MIT\n%s\n' "$line" >> "$tree/$file"
  status=0
  output=$(bash "$tree/scripts/layer-check.sh" "$tree") || status=$?
  if [ "$status" != "$expected" ]; then
    echo "$file with '$line': status $status, not $expected ($output)"
    failed=1
  elif [ "$expected" = 1 ] && ! grep -q "^$file: " <<<"$output"; then
    echo "$file with '$line': the line is not named ($output)"
    failed=1
  fi
done
# And the tree itself keeps to its layers.
bash "$source_dir/scripts/layer-check.sh" "$source_dir" || failed=1
[ "$failed" = 0 ] && echo "the layer check refuses every wrong include and nothing else"
exit "$failed"
