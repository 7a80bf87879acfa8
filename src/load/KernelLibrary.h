// SPDX-License-Identifier: MIT
// Users' kernels from shared objects: the program's own ELF reader finds the exported functions
// named Floor + Extended|Double|Single + a tag, the names the catalogue follows.
//
// Nothing of the file runs here: the reader works on one open descriptor and reads only the
// headers and tables it needs. The file's code runs in floorbench-runner (load/Runner.h), which
// inherits that very descriptor, so the file judged is the file run.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/Kernels.h"
#include "load/NameIndex.h"
#include "rtl/Exceptions.h"
#include "rtl/ExitStatus.h"

// A file that cannot be loaded; the message names the file. Front ends exit with status 2.
class ELoadError : public Exception {
 public:
  using Exception::Exception;
};
inline constexpr int LoadErrorExitStatus = ExitError;

// An open, checked file. The descriptor stays open (close-on-exec) for the life of the libraries.
struct TLoadedFile {
  std::string Path;  // as the user gave it
  int Descriptor = -1;
  std::vector<char> Names;  // its dynamic string table, which the library's index looks into
  ~TLoadedFile();
};

struct TLoadedKernel {
  TPrecision Precision;
  std::string Label;  // the exported name, e.g. "FloorDoubleMyTrick"
  std::shared_ptr<const TLoadedFile> Source;
  const std::string& File() const { return Source->Path; }  // the path as the user gave it
};

// The kernel precision of an exported name that starts with "FloorExtended", "FloorDouble" or
// "FloorSingle" and has a tag after it; false for any other name.
bool ParseKernelName(std::string_view name, TPrecision& precision);
// A kernel name's tag is one or more of A-Z a-z 0-9 _, so a label never breaks a report line,
// a JSON document or a terminal.
bool IsKernelTag(std::string_view tag);
// The name with every byte outside printable ASCII written as \xNN, for a message.
std::string EscapedName(std::string_view name);

// Every file loaded so far and their kernels.
class TKernelLibraries {
 public:
  // Checks FILE (always a path: a name without '/' is taken in the current folder, the library
  // path is never searched) and appends its kernels in the order of their addresses in the file.
  // Raises ELoadError "FILE: ..." when the file is missing, is not a regular file, is not a
  // well-formed ELF shared object for x86-64, holds no kernel, exports a kernel name with a bad
  // tag or twice, or a name that a built-in kernel, a reference floor, an empty kernel or an
  // earlier file already has; nothing is appended then.
  void Load(const std::string& file);
  // Load, except that a file at the real path of a loaded one (a library rebuilt) takes that
  // file's place: its kernels where the old file's were, checked as Load checks them against
  // every other file. A refusal leaves the libraries as they were.
  void Reload(const std::string& file);
  // The loaded file at the same real path as FILE; nullptr when none is.
  std::shared_ptr<const TLoadedFile> FileAt(const std::string& file) const;
  // The same for a file open on fd, which the libraries take (and close); file names it in
  // messages.
  void LoadOpened(int fd, const std::string& file);

  const std::vector<TLoadedKernel>& Kernels() const { return FKernels; }
  // The loaded kernels of one precision, in load order.
  std::vector<TLoadedKernel> Kernels(TPrecision precision) const;
  // nullptr when no loaded kernel has this label.
  const TLoadedKernel* Find(std::string_view label) const;

 private:
  std::vector<TLoadedKernel> FKernels;
  // Index into FKernels, by names in the files' string tables (which live as long as the kernels).
  TNameIndex FByLabel;
};
