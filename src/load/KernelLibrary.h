// Users' kernels from shared objects: a file is checked, opened and searched for exported
// functions named Floor + Extended|Double|Single + a tag, the names the catalogue follows.
//
// Loading a file runs its code (its initialisers) inside this process; its kernels are meant to
// be run through the isolation runner (load/Isolation.h) so that a crash is a result.
#pragma once

#include <string>
#include <vector>

#include "kernels/Kernels.h"
#include "rtl/Exceptions.h"

// A file that cannot be loaded; the message names the file. Front ends exit with status 2.
class ELoadError : public Exception {
 public:
  using Exception::Exception;
};
inline constexpr int LoadErrorExitStatus = 2;

struct TLoadedKernel {
  TPrecision Precision;
  std::string Label;  // the exported name, e.g. "FloorDoubleMyTrick"
  void* Address;      // a TFloor<Precision>Function
  std::string File;   // the path as the user gave it
};

// The kernel precision and tag of an exported name, if it follows the scheme: a nonempty tag
// after "FloorExtended", "FloorDouble" or "FloorSingle".
bool ParseKernelName(const std::string& name, TPrecision& precision);

// Every file loaded so far and their kernels. Files stay open for the life of the process.
class TKernelLibraries {
 public:
  // Loads FILE (always a path: a name without '/' is taken in the current folder, the library
  // path is never searched) and appends its kernels in the order of their addresses in the file.
  // Raises ELoadError "FILE: ..." when the file is missing, is not an ELF shared object for
  // x86-64, fails to open (dlopen's message), holds no kernel, or exports a name that a
  // built-in kernel or an earlier file already has; nothing is appended then.
  void Load(const std::string& file);

  const std::vector<TLoadedKernel>& Kernels() const { return FKernels; }
  // The loaded kernels of one precision, in load order.
  std::vector<TLoadedKernel> Kernels(TPrecision precision) const;
  // nullptr when no loaded kernel has this label.
  const TLoadedKernel* Find(const std::string& label) const;

 private:
  std::vector<TLoadedKernel> FKernels;
};
