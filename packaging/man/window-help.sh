#!/bin/sh
# SPDX-License-Identifier: MIT
# floorbench's help as help2man reads it: the option lines under an "Options:" heading, so that
# they land in the manual's OPTIONS section. FLOORBENCH_WINDOW names the program.
set -eu
program=${FLOORBENCH_WINDOW:?FLOORBENCH_WINDOW must name floorbench}
"$program" --help | awk '!done && /^ +-/ && !heading { print ""; print "Options:"; done = 1 }
                         /^Options:/ { heading = 1 }
                         { print }'
