// SPDX-License-Identifier: MIT
// The window while a loaded kernel's runner works: the form keeps painting and shows the busy
// cursor, and Escape cancels the run, whose kernel then gets "Failed" with the cause
// "cancelled" (Validate All and Benchmark All go on; a second Escape ends them). Other keys and clicks are refused, never applied later: a beep, and a hint
// beside the focus (or the click) says why.
#pragma once

#include <QString>

// Installs the wait hook of load/Runner.h for the window; once, after the Qt application exists.
void InstallRunnerWaitForWindow();

// The hint shown for refused input.
QString RunnerBusyHint();
// The hint's text while it is on the screen, otherwise empty.
QString ShownRunnerBusyHint();
