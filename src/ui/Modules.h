// SPDX-License-Identifier: MIT
// The window's private modules (floorbench-chart.so, floorbench-print.so): beside the program in
// the build, libexec/floorbench when installed. Each is loaded the first time it is needed, so
// that start-up maps none of the libraries behind them (Qt Charts and OpenGL; Qt PrintSupport
// and CUPS).
#pragma once

#include <QString>

// The entry point `symbol` of the module `fileName`, loading the module when it is not yet.
// Raises Exception("<what>: <why>") when the module is missing, does not load or lacks the symbol.
void* ModuleEntry(const char* fileName, const char* symbol, const char* what);
// A folder searched first (a test program, which does not sit beside the modules).
void SetModuleFolder(const QString& folder);
