// SPDX-License-Identifier: MIT
// The program: its options, users' kernels from --load, the main form under its menu bar, and
// the event loop.
#include <cstdio>

#include "MainUnit.h"
#include "command/KernelSession.h"
#include "ui/Application.h"
#include "ui/CommandLine.h"
#include "ui/MainWindow.h"
#include "ui/StartupProbe.h"

int main(int argc, char** argv) {
  TStartupProbe::Mark("main");
  std::vector<std::string> arguments(argv, argv + argc);
  static TKernelLibraries Libraries;  // open for the life of the program
  const std::optional<int> ended = TakeWindowOptions(arguments, Libraries, stdout, stderr);
  if (ended) return *ended;
  std::vector<char*> rest;
  for (std::string& argument : arguments) rest.push_back(argument.data());
  int restCount = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  TApplication Application(restCount, rest.data());
  TStartupProbe::Mark("application");
  Application.CreateForm(MainForm);
  TStartupProbe::Mark("form");
  TStartupProbe::Install(Application.CreateMainWindow<TMainWindow>(MainForm, Libraries));
  TStartupProbe::Mark("window");
  return Application.Run();
}
