// Kernels from the shared objects named in FLOORBENCH_BENCH_LOAD (paths separated by ':'),
// benchmarked beside the built-in ones: compare a loaded copy of a built-in kernel with it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "load/KernelLibrary.h"

inline const std::vector<TLoadedKernel>& BenchLoadedKernels() {
  static const std::vector<TLoadedKernel> kernels = [] {
    static TKernelLibraries libraries;
    if (const char* files = std::getenv("FLOORBENCH_BENCH_LOAD")) {
      std::stringstream list(files);
      std::string file;
      while (std::getline(list, file, ':')) {
        if (file.empty()) continue;
        try {
          libraries.Load(file);
        } catch (const ELoadError& e) {
          std::fprintf(stderr, "%s\n", e.what());
          std::exit(LoadErrorExitStatus);
        }
      }
    }
    return libraries.Kernels();
  }();
  return kernels;
}
