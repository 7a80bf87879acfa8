// The program: users' kernels from --load, one main form and the event loop.
#include <cstdio>

#include "MainUnit.h"
#include "load/IsolatedRuns.h"
#include "load/LoadOptions.h"
#include "ui/Application.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  static TKernelLibraries Libraries;  // open for the life of the program
  try {
    const TLoadOptions options = TakeLoadOptions(arguments);
    if (options.Help) {
      std::fputs(LoadOptionsHelp("floorbench").c_str(), stdout);
      return 0;
    }
    for (const std::string& file : options.Files) Libraries.Load(file);
    AddLoadedKernels(Libraries);
    IsolationTimeoutSeconds = options.TimeoutSeconds;
  } catch (const Exception& e) {
    std::fprintf(stderr, "floorbench: %s\n", e.what());
    return LoadErrorExitStatus;
  }
  std::vector<char*> rest;
  for (std::string& argument : arguments) rest.push_back(argument.data());
  int restCount = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  TApplication Application(restCount, rest.data());
  Application.CreateForm(MainForm);
  return Application.Run();
}
