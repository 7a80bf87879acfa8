// SPDX-License-Identifier: MIT
// A kernel's source (.S, .s, .c) built by the system's compiler driver into a shared object, then
// loaded as any kernel file. The objects are cached by a hash of what went into them (the text,
// the flags, the public header) in a private folder, so loading the same text again builds
// nothing. Nothing of the source runs here: the compiler runs it through cpp and as only.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "load/KernelLibrary.h"

// True for a name ending in .S, .s or .c: a source that --load builds first.
bool IsKernelSource(const std::string& path);

// The folder that holds floorbench/Kernel.h for kernels to include: beside an installed program
// (PREFIX/include), else the source tree the program was built from; empty when neither has it.
std::string KernelHeaderFolder();

// $XDG_CACHE_HOME/floorbench (or ~/.cache/floorbench), made private (0700) when missing. Raises
// ELoadError when there is no such place or it is not a private folder of this user.
std::string SourceCacheFolder();

// A build that failed: the compiler's messages, the source's own name and line numbers in them.
class ESourceBuildError : public ELoadError {
 public:
  ESourceBuildError(const std::string& file, const std::string& why, std::string messages)
      : ELoadError(file + ": not built (" + why + ")\n" + messages), Messages(std::move(messages)) {}
  std::string Messages;
};

struct TBuiltSource {
  std::string Object;    // the cached shared object
  std::string Messages;  // the compiler's warnings, if any (names as in ESourceBuildError)
  bool Built = false;    // false: found in the cache
  std::chrono::nanoseconds BuildTime{0};  // the compiler's run; zero for a cached object
};

// The compiler's argument vector for a source of this name (the input is standard input and the
// output `object`); the cache key includes it.
std::vector<std::string> SourceBuildCommand(const std::string& path, const std::string& object);

// Builds the source at `path` (or finds its object in the cache). The compiler reads the text
// this function read and hashed, on standard input, so a save during the build cannot give the
// cache an object of other text. Raises ELoadError "FILE: ..." for a file that cannot be read,
// ESourceBuildError for a build that fails or takes longer than a minute.
TBuiltSource BuildKernelSource(const std::string& path);

// BuildKernelSource and an open, close-on-exec descriptor on the object, for
// TKernelLibraries::LoadOpened; warnings go to `warnings` when given, else to stderr.
int OpenBuiltSource(const std::string& path, std::string* warnings = nullptr);

// The lines (from 1) of the source that the messages point at, in order and once each.
std::vector<int> MessageLines(const std::string& messages, const std::string& path);

// Hex SHA-256 of the bytes (the cache key).
std::string Sha256Hex(const std::string& bytes);
