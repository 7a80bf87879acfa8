#!/usr/bin/env bash
# ASan + UBSan (GCC) build of the core, window and command-line tests in build-sanitize/, their run, and a longer
# generated-input run of the text conversions. Called by scripts/test.sh; needs the private CUPS
# daemon that test.sh starts for the printing tests (FLOORBENCH_CUPS_DIR as there).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset sanitize > build-sanitize.log 2>&1 || { cat build-sanitize.log; exit 1; }
jobs=${FLOORBENCH_JOBS:-$(nproc)}
ninja -C build-sanitize -j "$jobs" floorcore_tests floorbench_ui_tests floorbench_cli_tests floorcore_kernel_only floorcore_text_fuzz
# The fault bridge owns SIGFPE; Qt's and fontconfig's caches live until exit and are no leak of ours.
export ASAN_OPTIONS=handle_sigfpe=0:detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -E '^TextConversionsOnGeneratedInputs$'
build-sanitize/tests/floorcore_text_fuzz 1000000 "${FLOORBENCH_FUZZ_SEED:-$(date +%s)}"
