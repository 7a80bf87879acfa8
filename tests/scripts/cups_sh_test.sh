#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two test runs at once never share a CUPS daemon: test.sh gives each run a private folder, and
# the one file cups-pdf reads from /etc/cups is named after the folder (and is the only file
# there that stop removes). Nothing is started: cups.sh only says what start would use.
set -euo pipefail
source_dir=$1
paths() { FLOORBENCH_CUPS_DIR=$1 bash "$source_dir/scripts/cups.sh" paths; }
a=$(paths /tmp/floorbench-cups.aaaaaa)
b=$(paths /tmp/floorbench-cups.bbbbbb)
conf_a=$(sed -n 2p <<<"$a")
conf_b=$(sed -n 2p <<<"$b")
[ "$(sed -n 1p <<<"$a")" = /tmp/floorbench-cups.aaaaaa ] || { echo "the folder is not FLOORBENCH_CUPS_DIR: $a"; exit 1; }
[ "$conf_a" != "$conf_b" ] || { echo "two folders share cups-pdf's file $conf_a"; exit 1; }
[ "$conf_a" = "$(paths /tmp/floorbench-cups.aaaaaa/ | sed -n 2p)" ] || { echo "one folder, two names"; exit 1; }
[[ "$conf_a" == /etc/cups/cups-pdf-floorbench*.conf ]] || { echo "not a cups-pdf file of /etc/cups: $conf_a"; exit 1; }
grep -q 'FLOORBENCH_CUPS_DIR=$(mktemp -d' "$source_dir/scripts/test.sh" ||
  { echo "test.sh does not make a private CUPS folder"; exit 1; }
echo "each CUPS folder has its own cups-pdf file"
