#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ASan + UBSan (GCC) build of the programs and all their tests in build-sanitize/, their run, and a longer
# generated-input run of the text conversions. Called by scripts/test.sh; needs the private CUPS
# daemon that test.sh starts for the printing tests (FLOORBENCH_CUPS_DIR as there).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset sanitize > build-sanitize.log 2>&1 || { cat build-sanitize.log; exit 1; }
jobs=${FLOORBENCH_JOBS:-$(nproc)}
ninja -C build-sanitize -j "$jobs"  # everything but the benchmarks: every test finds its programs
# The fault bridge owns SIGFPE, and a loaded kernel's deliberate crash must reach its parent as the
# signal itself (SIGSEGV, SIGBUS, SIGILL); Qt's and fontconfig's caches live until exit and are no
# leak of ours.
export ASAN_OPTIONS=handle_sigfpe=0:handle_segv=0:handle_sigbus=0:handle_sigill=0:detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -E '^(TextConversionsOnGeneratedInputs|LoaderOnDamagedFiles)$'
build-sanitize/tests/floorcore_text_fuzz 1000000 "${FLOORBENCH_FUZZ_SEED:-$(date +%s)}"
# 10,000 damaged kernel files into the loader: no crash, abort or hang, every refusal naming the file.
build-sanitize/tests/floorcore_loader_fuzz build-sanitize/tests/load-fixtures/good.so build-sanitize/floorbench-runner \
  build-sanitize/floorbench-cli 10000 "${FLOORBENCH_FUZZ_SEED:-$(date +%s)}"
