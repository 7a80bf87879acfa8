// The window while a loaded kernel's runner works: the form keeps painting and shows the busy
// cursor, input waits out the run (it is dropped, as the window is busy), and Escape cancels the
// run, whose kernel then gets "Failed" with the cause "cancelled".
#pragma once

// Installs the wait hook of load/Runner.h for the window; once, after the Qt application exists.
void InstallRunnerWaitForWindow();
