// SPDX-License-Identifier: MIT
// Kernels from the shared objects named in FLOORBENCH_BENCH_LOAD (paths separated by ':'),
// benchmarked beside the built-in ones: compare a loaded copy of a built-in kernel with it. The
// benchmark program is a measuring tool for trusted files: it opens them in itself, through the
// descriptor the loader checked.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "load/KernelLibrary.h"

struct TBenchLoadedKernel {
  TPrecision Precision;
  std::string Label;
  void* Address;
};

inline const std::vector<TBenchLoadedKernel>& BenchLoadedKernels() {
  static const std::vector<TBenchLoadedKernel> kernels = [] {
    static TKernelLibraries libraries;
    std::vector<TBenchLoadedKernel> opened;
    const char* files = std::getenv("FLOORBENCH_BENCH_LOAD");
    if (!files) return opened;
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
    for (const TLoadedKernel& k : libraries.Kernels()) {
      const std::string path = "/proc/self/fd/" + std::to_string(k.Source->Descriptor);
      void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      void* address = handle ? dlsym(handle, k.Label.c_str()) : nullptr;
      if (!address) {
        std::fprintf(stderr, "%s: %s\n", k.File().c_str(), handle ? "no such kernel" : dlerror());
        std::exit(LoadErrorExitStatus);
      }
      opened.push_back({k.Precision, k.Label, address});
    }
    return opened;
  }();
  return kernels;
}
