#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The build's stack protector stays out of the timed x87 loops (X87_HOT, the verification's hot
# runs): a canary check there grows them and moves every loop after them in their page. Reads
# the program's x87 sections and fails on a load of the canary (%fs:0x28) or a call of its check.
# Usage: hot_code_unhardened_test.sh PROGRAM
set -euo pipefail
program=$1
sections=$(readelf -SW "$program" | sed -n 's/.*\] \(\.x87[a-z]*\) .*/\1/p')
[ -n "$sections" ] || { echo "$program has no x87 sections"; exit 1; }
status=0
for section in $sections; do
  found=$(objdump -d -j "$section" "$program" | grep -E '%fs:0x28|__stack_chk_fail' || true)
  if [ -n "$found" ]; then
    echo "$section holds a stack-protector check:"
    echo "$found"
    status=1
  fi
done
# The rest of the program has it, or this test would pass on a build without the flags.
if [ "${FLOORBENCH_EXPECT_HARDENING:-1}" = 1 ] && ! nm -D "$program" | grep -c '__stack_chk_fail' > /dev/null; then
  echo "$program calls no stack-protector check anywhere: built without the hardening flags?"
  status=1
fi
exit "$status"
