#include "load/KernelLibrary.h"

#include <dlfcn.h>
#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "benchmark/TimedSweeps.h"

namespace {

[[noreturn]] void Fail(const std::string& file, const std::string& what) {
  throw ELoadError(file + ": " + what);
}

struct TExport {
  std::string Name;
  TPrecision Precision;
  std::uint64_t Value;  // address in the file, for the order the author wrote them in
};

// A bounds-checked view of the file's bytes.
class TElfImage {
 public:
  explicit TElfImage(std::vector<char> bytes) : FBytes(std::move(bytes)) {}

  template <typename T>
  bool Read(std::uint64_t offset, T& out) const {
    if (offset > FBytes.size() || FBytes.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, FBytes.data() + offset, sizeof(T));
    return true;
  }
  // A NUL-terminated name inside [begin, begin + size) at index; empty when out of range.
  std::string_view Name(std::uint64_t begin, std::uint64_t size, std::uint64_t index) const {
    if (begin > FBytes.size() || size > FBytes.size() - begin || index >= size) return {};
    const char* first = FBytes.data() + begin + index;
    const void* end = std::memchr(first, '\0', size - index);
    return end ? std::string_view(first, static_cast<const char*>(end) - first) : std::string_view{};
  }

 private:
  std::vector<char> FBytes;
};

bool IsX8664SharedObject(const TElfImage& image, Elf64_Ehdr& header) {
  if (!image.Read(0, header)) return false;
  return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
         header.e_ident[EI_DATA] == ELFDATA2LSB && header.e_type == ET_DYN && header.e_machine == EM_X86_64 &&
         header.e_shentsize == sizeof(Elf64_Shdr);
}

// The defined, visible functions of the dynamic symbol table whose names follow the scheme.
std::vector<TExport> KernelExports(const TElfImage& image, const Elf64_Ehdr& header) {
  std::vector<TExport> found;
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr symbols;
    if (!image.Read(header.e_shoff + std::uint64_t{i} * sizeof(Elf64_Shdr), symbols)) break;
    if (symbols.sh_type != SHT_DYNSYM || symbols.sh_entsize != sizeof(Elf64_Sym)) continue;
    Elf64_Shdr strings;
    if (!image.Read(header.e_shoff + std::uint64_t{symbols.sh_link} * sizeof(Elf64_Shdr), strings)) break;
    for (std::uint64_t s = 1; s < symbols.sh_size / sizeof(Elf64_Sym); ++s) {
      Elf64_Sym symbol;
      if (!image.Read(symbols.sh_offset + s * sizeof(Elf64_Sym), symbol)) break;
      const unsigned type = ELF64_ST_TYPE(symbol.st_info);
      const unsigned binding = ELF64_ST_BIND(symbol.st_info);
      const unsigned visibility = ELF64_ST_VISIBILITY(symbol.st_other);
      // A hand-written .S may say only .globl: accept an untyped symbol as well as a function.
      const bool code = type == STT_FUNC || type == STT_NOTYPE || type == STT_GNU_IFUNC;
      const bool exported = (binding == STB_GLOBAL || binding == STB_WEAK) &&
                            (visibility == STV_DEFAULT || visibility == STV_PROTECTED);
      if (!code || !exported || symbol.st_shndx == SHN_UNDEF || symbol.st_shndx == SHN_ABS) continue;
      std::string name(image.Name(strings.sh_offset, strings.sh_size, symbol.st_name));
      TPrecision precision;
      if (ParseKernelName(name, precision)) found.push_back({std::move(name), precision, symbol.st_value});
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const TExport& a, const TExport& b) { return a.Value < b.Value; });
  return found;
}

bool IsBuiltInLabel(std::string_view name) {
  for (TPrecision precision : AllPrecisions) {
    for (int index = 0; index < KernelsPerPrecision; ++index)
      if (KernelLabel(precision, index) == name) return true;
    if (RTLFloorLabel(precision) == name) return true;
  }
  return false;
}

}  // namespace

bool ParseKernelName(const std::string& name, TPrecision& precision) {
  static constexpr struct {
    std::string_view Prefix;
    TPrecision Precision;
  } Prefixes[] = {{"FloorExtended", TPrecision::Extended},
                  {"FloorDouble", TPrecision::Double},
                  {"FloorSingle", TPrecision::Single}};
  for (const auto& p : Prefixes) {
    if (name.size() > p.Prefix.size() && name.starts_with(p.Prefix)) {
      precision = p.Precision;
      return true;
    }
  }
  return false;
}

std::vector<TLoadedKernel> TKernelLibraries::Kernels(TPrecision precision) const {
  std::vector<TLoadedKernel> result;
  std::copy_if(FKernels.begin(), FKernels.end(), std::back_inserter(result),
               [precision](const TLoadedKernel& k) { return k.Precision == precision; });
  return result;
}

const TLoadedKernel* TKernelLibraries::Find(const std::string& label) const {
  auto it = std::find_if(FKernels.begin(), FKernels.end(), [&](const TLoadedKernel& k) { return k.Label == label; });
  return it == FKernels.end() ? nullptr : &*it;
}

void TKernelLibraries::Load(const std::string& file) {
  struct stat info {};
  if (file.empty() || stat(file.c_str(), &info) != 0) {
    if (file.empty() || errno == ENOENT || errno == ENOTDIR) Fail(file, "not found");
    Fail(file, std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) Fail(file, "not a regular file");

  std::ifstream in(file, std::ios::binary);
  if (!in) Fail(file, std::string("cannot be read: ") + std::strerror(errno));
  TElfImage image(std::vector<char>(std::istreambuf_iterator<char>(in), {}));
  Elf64_Ehdr header;
  if (!IsX8664SharedObject(image, header)) Fail(file, "not an ELF shared object for x86-64");

  // Judge the names before opening, so a file that would be refused never runs its initialisers.
  const std::vector<TExport> exports = KernelExports(image, header);
  if (exports.empty())
    Fail(file, "no kernel found (no exported function named FloorExtended<Tag>, FloorDouble<Tag> or FloorSingle<Tag>)");
  for (const TExport& e : exports) {
    if (IsBuiltInLabel(e.Name)) Fail(file, e.Name + " clashes with a built-in kernel");
    if (const TLoadedKernel* other = Find(e.Name)) Fail(file, e.Name + " clashes with the same name in " + other->File);
  }

  // A name with '/' keeps dlopen from searching the library path.
  char resolved[PATH_MAX];
  if (!realpath(file.c_str(), resolved)) Fail(file, std::strerror(errno));
  dlerror();
  void* handle = dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    Fail(file, why ? why : "cannot be opened");
  }
  std::vector<TLoadedKernel> loaded;
  for (const TExport& e : exports) {
    dlerror();
    void* address = dlsym(handle, e.Name.c_str());
    if (!address) {
      const char* why = dlerror();
      const std::string message = why ? why : e.Name + " has no address";
      dlclose(handle);
      Fail(file, message);
    }
    loaded.push_back({e.Precision, e.Name, address, file});
  }
  FKernels.insert(FKernels.end(), loaded.begin(), loaded.end());
}
