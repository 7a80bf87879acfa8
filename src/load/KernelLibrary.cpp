// SPDX-License-Identifier: MIT
#include "load/KernelLibrary.h"

#include <elf.h>
#include <limits.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>

#include "kernels/PrecisionTraits.h"
#include "load/SourceBuild.h"

namespace {

[[noreturn]] void Fail(const std::string& file, const std::string& what) { throw ELoadError(file + ": " + what); }

// Far beyond any kernel file; they keep a hostile header from making the reader allocate much.
constexpr std::uint64_t MaxProgramHeaders = 1024;
constexpr std::uint64_t MaxSections = 65535;
// About 4.2 million symbols; at 24 bytes each, the table read stays below 101 MB.
constexpr std::uint64_t MaxSymbols = std::uint64_t{1} << 22;
constexpr std::uint64_t MaxStringBytes = std::uint64_t{1} << 28;
constexpr std::uint64_t MaxDynamicEntries = 4096;
// With every segment ending within 4 GiB, sums of an address and a size from a checked segment
// cannot overflow 64 bits.
constexpr std::uint64_t MaxImageSpan = std::uint64_t{1} << 32;
constexpr std::uint64_t PageSize = 4096;

// Subtracts instead of adding, because offset + size could wrap. With offset 10, limit 100 and
// size 2^64 - 5 the sum would be 5 and pass; here the size is compared with 90 and refused.
bool Inside(std::uint64_t offset, std::uint64_t size, std::uint64_t limit) {
  return offset <= limit && size <= limit - offset;
}

// Reads of one descriptor at given offsets, each checked against the size fstat gave.
class TFileReader {
 public:
  // Borrows the descriptor and does not close it; TLoadedFile does that.
  TFileReader(int fd, std::uint64_t size) : FFd(fd), FSize(size) {}
  std::uint64_t Size() const { return FSize; }

  bool Read(std::uint64_t offset, std::uint64_t size, void* out) const {
    if (!Inside(offset, size, FSize)) return false;
    auto* bytes = static_cast<char*>(out);
    std::uint64_t done = 0;
    while (done < size) {
      // pread may return fewer bytes than asked, so the loop goes on from done. It leaves the
      // descriptor's own position alone.
      const ssize_t n = pread(FFd, bytes + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // the file shrank under us, or a read error
      done += static_cast<std::uint64_t>(n);
    }
    return true;
  }
  // A file that stat calls regular may still fail to read (/proc/self/mem): say so.
  void CheckReadable(const std::string& file) const {
    char byte;
    // An empty file gives 0 here and passes; ReadHeader then refuses it because the header does
    // not fit.
    while (pread(FFd, &byte, 1, 0) < 0) {
      if (errno != EINTR) Fail(file, std::string("cannot be read: ") + std::strerror(errno));
    }
  }
  template <typename T>
  bool Read(std::uint64_t offset, T& out) const {
    return Read(offset, sizeof(T), &out);
  }
  template <typename T>
  bool ReadArray(std::uint64_t offset, std::uint64_t count, std::vector<T>& out) const {
    // Checked before the resize, so a false count cannot allocate more than the file's own size.
    // It also keeps count * sizeof(T) from overflowing.
    if (count > FSize / sizeof(T)) return false;
    out.resize(count);
    return Read(offset, count * sizeof(T), out.data());
  }

 private:
  int FFd;
  std::uint64_t FSize;
};

// x - 1 flips the lowest set bit and the zeros below it, so the AND is zero only for a single bit:
// 0x1000 & 0xFFF is 0, while 0x1800 & 0x17FF is 0x1000.
bool IsPowerOfTwo(std::uint64_t x) { return x != 0 && (x & (x - 1)) == 0; }

// The loadable segments, and how an address of the image maps to the file.
class TImage {
 public:
  // Keeps references to both arguments. The methods depend on order: ReadHeader first, then
  // ReadProgramHeaders, which fills FLoads for the address lookups.
  TImage(const std::string& file, const TFileReader& reader) : FFile(file), FReader(reader) {}

  void ReadHeader() {
    FReader.CheckReadable(FFile);
    // The first test tells a file of another kind from a damaged one. A file shorter than the
    // header fails in Read, before any field is looked at.
    if (!FReader.Read(0, FHeader) || std::memcmp(FHeader.e_ident, ELFMAG, SELFMAG) != 0 ||
        FHeader.e_ident[EI_CLASS] != ELFCLASS64 || FHeader.e_ident[EI_DATA] != ELFDATA2LSB ||
        FHeader.e_type != ET_DYN || FHeader.e_machine != EM_X86_64)
      Fail(FFile, "not an ELF shared object for x86-64");
    // As the dynamic loader demands: the System V ABI (version 0) or the GNU one (its versions up
    // to glibc's own), zero padding.
    const bool padded = std::all_of(FHeader.e_ident + EI_PAD, FHeader.e_ident + EI_NIDENT, [](unsigned char c) { return c == 0; });
    if (FHeader.e_ident[EI_VERSION] != EV_CURRENT || FHeader.e_version != EV_CURRENT ||
        FHeader.e_ehsize != sizeof(Elf64_Ehdr) ||
        (FHeader.e_ident[EI_OSABI] != ELFOSABI_SYSV && FHeader.e_ident[EI_OSABI] != ELFOSABI_GNU) ||
        FHeader.e_ident[EI_ABIVERSION] > (FHeader.e_ident[EI_OSABI] == ELFOSABI_GNU ? 3 : 0) || !padded)
      Bad("its ELF header is damaged");
  }

  void ReadProgramHeaders() {
    if (FHeader.e_phentsize != sizeof(Elf64_Phdr) || FHeader.e_phnum == 0 || FHeader.e_phnum > MaxProgramHeaders)
      Bad("its program header table is damaged");
    std::vector<Elf64_Phdr> headers;
    if (!FReader.ReadArray(FHeader.e_phoff, FHeader.e_phnum, headers)) Bad("its program headers lie outside the file");
    // Kept until the loop ends, since checking it needs all loadable segments, and they may follow
    // it in the table.
    std::optional<Elf64_Phdr> dynamic;
    std::vector<Elf64_Phdr> relro;
    for (const Elf64_Phdr& p : headers) {
      if (p.p_type == PT_LOAD) {
        // What the dynamic loader maps: aligned to whole pages, file part inside the file.
        if (!IsPowerOfTwo(p.p_align) || p.p_align % PageSize != 0 || (p.p_vaddr - p.p_offset) % p.p_align != 0)
          Bad("a loadable segment is not aligned");
        // The memory part may be larger than the file part, as with zero-initialised data, but
        // never smaller.
        if (p.p_filesz > p.p_memsz || !Inside(p.p_offset, p.p_filesz, FReader.Size()) ||
            !Inside(p.p_vaddr, p.p_memsz, MaxImageSpan))
          Bad("a loadable segment lies outside the file");
        // Comparing with the last segment alone is enough, as the list is kept in ascending order.
        // After one at 0x1000 with 0x500 bytes, the next may start at 0x1500 but not at 0x1400.
        if (!FLoads.empty() && p.p_vaddr < FLoads.back().p_vaddr + FLoads.back().p_memsz)
          Bad("its loadable segments overlap or are out of order");
        FLoads.push_back(p);
      } else if (p.p_type == PT_DYNAMIC) {
        if (dynamic) Bad("it has two dynamic segments");
        dynamic = p;
      } else if (p.p_type == PT_GNU_RELRO) {
        relro.push_back(p);
      } else if (p.p_type == PT_INTERP || p.p_type == PT_TLS) {
        Bad("it is not a plain shared object (an interpreter or thread-local storage)");
      }
    }
    if (FLoads.empty()) Bad("it has no loadable segment");
    if (!dynamic) Bad("it has no dynamic segment");
    // The segment's address, mapped through the loadable segments, must give the very offset its
    // header states. Otherwise the entries read here from the file would differ from those the
    // loader sees in memory. An address that maps nowhere yields nullopt, which also compares
    // unequal.
    if (dynamic->p_filesz == 0 || dynamic->p_filesz % sizeof(Elf64_Dyn) != 0 ||
        dynamic->p_filesz / sizeof(Elf64_Dyn) > MaxDynamicEntries ||
        FileOffset(dynamic->p_vaddr, dynamic->p_filesz) != dynamic->p_offset)
      Bad("its dynamic segment lies outside its loadable segments");
    for (const Elf64_Phdr& p : relro)
      if (!InMemory(p.p_vaddr, p.p_memsz)) Bad("its read-only-after-relocation segment lies outside the image");
    FDynamic = *dynamic;
  }

  // The file offset of [address, address + size), wholly in the file part of one segment.
  std::optional<std::uint64_t> FileOffset(std::uint64_t address, std::uint64_t size) const {
    for (const Elf64_Phdr& p : FLoads) {
      // For a segment at 0x2000 with offset 0x1000 and 0x300 file bytes, address 0x2100 gives
      // 0x1100 for sizes up to 0x200. The subtractions cannot wrap, because each follows the
      // comparison that bounds it.
      if (address >= p.p_vaddr && address - p.p_vaddr <= p.p_filesz && size <= p.p_filesz - (address - p.p_vaddr))
        return p.p_offset + (address - p.p_vaddr);
    }
    return std::nullopt;
  }
  // Measured by the memory size, so unlike FileOffset it also accepts the zero-filled end of a
  // segment, which has no bytes in the file.
  bool InMemory(std::uint64_t address, std::uint64_t size) const {
    for (const Elf64_Phdr& p : FLoads)
      if (address >= p.p_vaddr && address - p.p_vaddr <= p.p_memsz && size <= p.p_memsz - (address - p.p_vaddr))
        return true;
    return false;
  }
  // Strictly below the end: an entry point needs at least one byte of the segment at its address.
  bool InCode(std::uint64_t address) const {
    for (const Elf64_Phdr& p : FLoads)
      if ((p.p_flags & PF_X) && address >= p.p_vaddr && address - p.p_vaddr < p.p_memsz) return true;
    return false;
  }

  void CheckSections() const {
    if (FHeader.e_shnum == 0) return;  // section headers are optional; the loader never reads them
    if (FHeader.e_shentsize != sizeof(Elf64_Shdr) || FHeader.e_shnum > MaxSections ||
        FHeader.e_shstrndx >= FHeader.e_shnum)
      Bad("its section header table is damaged");
    std::vector<Elf64_Shdr> sections;
    if (!FReader.ReadArray(FHeader.e_shoff, FHeader.e_shnum, sections)) Bad("its section headers lie outside the file");
    for (const Elf64_Shdr& s : sections) {
      // NOBITS sections occupy no file space and NULL entries describe nothing, so their offsets
      // are not tested.
      if (s.sh_type != SHT_NOBITS && s.sh_type != SHT_NULL && !Inside(s.sh_offset, s.sh_size, FReader.Size()))
        Bad("a section lies outside the file");
      if (s.sh_link >= FHeader.e_shnum) Bad("a section links to no section");
    }
  }

  [[noreturn]] void Bad(const std::string& why) const { Fail(FFile, "not a well-formed ELF shared object: " + why); }

  const Elf64_Ehdr& Header() const { return FHeader; }
  const Elf64_Phdr& Dynamic() const { return FDynamic; }
  const TFileReader& Reader() const { return FReader; }

 private:
  const std::string& FFile;
  const TFileReader& FReader;
  Elf64_Ehdr FHeader{};
  std::vector<Elf64_Phdr> FLoads;
  Elf64_Phdr FDynamic{};
};

struct TExport {
  std::string_view Name;  // in the symbol table's strings
  TPrecision Precision;
  std::uint64_t Value;  // address in the file, for the order the author wrote them in
  std::size_t Symbol;   // its index in the table, for aliases at one address
};

// The dynamic symbol table as the dynamic loader sees it: through the dynamic segment.
class TDynamicSymbols {
 public:
  // Reads everything in one pass and throws through Bad at the first fault, so a constructed
  // object has a terminated string table and a complete symbol table.
  explicit TDynamicSymbols(const TImage& image) : FImage(image) {
    std::vector<Elf64_Dyn> entries;
    const Elf64_Phdr& d = image.Dynamic();
    if (!image.Reader().ReadArray(d.p_offset, d.p_filesz / sizeof(Elf64_Dyn), entries))
      image.Bad("its dynamic segment lies outside the file");
    // Optional, so that an absent entry differs from one whose value is 0. If a tag repeats, the
    // last value counts.
    std::optional<std::uint64_t> symtab, strtab, strsz, hash, gnuHash, rela, relaEnt, relr, relrEnt;
    // Collected now and checked after the loop, as the string table's size may come later than the
    // names.
    std::vector<std::uint64_t> names;  // offsets into the string table
    bool ended = false;
    for (const Elf64_Dyn& e : entries) {
      const std::uint64_t v = e.d_un.d_val;
      switch (e.d_tag) {
        case DT_NULL: ended = true; break;
        case DT_SYMTAB: symtab = v; break;
        case DT_STRTAB: strtab = v; break;
        case DT_STRSZ: strsz = v; break;
        case DT_HASH: hash = v; break;
        case DT_GNU_HASH: gnuHash = v; break;
        case DT_SYMENT:
          if (v != sizeof(Elf64_Sym)) image.Bad("its symbols have a wrong size");
          break;
        case DT_NEEDED: case DT_SONAME: case DT_RPATH: case DT_RUNPATH: names.push_back(v); break;
        case DT_RELA: rela = v; break;
        case DT_RELAENT: relaEnt = v; break;
        case DT_RELR: relr = v; break;
        case DT_RELRENT: relrEnt = v; break;
        case DT_PLTREL:
          if (v != DT_RELA) image.Bad("its relocations are of a wrong kind");
          break;
        default: break;
      }
      // Entries behind the terminator are padding and must not change the values gathered.
      if (ended) break;
    }
    if (!ended) image.Bad("its dynamic segment has no end");
    // The dynamic loader asserts these sizes (or reads a missing one through a null pointer).
    if ((rela && relaEnt != sizeof(Elf64_Rela)) || (relr && relrEnt != sizeof(Elf64_Relr)))
      image.Bad("its relocations have a wrong size");
    if (!symtab || !strtab || !strsz || (!hash && !gnuHash)) image.Bad("it has no dynamic symbol table");
    if (*strsz == 0 || *strsz > MaxStringBytes) image.Bad("its string table has a wrong size");
    // The dynamic segment gives addresses in the image, so each table must be mapped to its place
    // in the file before it is read.
    const auto stringsAt = image.FileOffset(*strtab, *strsz);
    if (!stringsAt) image.Bad("its string table lies outside the file");
    if (!image.Reader().ReadArray(*stringsAt, *strsz, FStrings)) image.Bad("its string table lies outside the file");
    // This is what lets Name build a view from a bare pointer without running past the table.
    // back() is valid because a size of 0 was refused above.
    if (FStrings.back() != '\0') image.Bad("its string table is not terminated");
    for (std::uint64_t n : names)
      if (n >= *strsz) image.Bad("a library name lies outside the string table");

    // The dynamic segment has no entry for the number of symbols, so it is derived from a hash
    // table; the GNU one is preferred when both are present.
    const std::uint64_t count = gnuHash ? GnuHashCount(*gnuHash) : HashCount(*hash);
    if (count > MaxSymbols) image.Bad("it has too many symbols");
    const auto symbolsAt = image.FileOffset(*symtab, count * sizeof(Elf64_Sym));
    if (!symbolsAt || !image.Reader().ReadArray(*symbolsAt, count, FSymbols))
      image.Bad("its symbol table lies outside the file");
  }

  const std::vector<Elf64_Sym>& Symbols() const { return FSymbols; }
  // The string table, for the loaded file to keep: the names found stay valid in it.
  std::vector<char> TakeStrings() { return std::move(FStrings); }
  // The symbol's name; the table ends in a NUL, so every name in range has its end.
  std::string_view Name(const Elf64_Sym& s) const {
    if (s.st_name >= FStrings.size()) FImage.Bad("a symbol's name lies outside the string table");
    return std::string_view(FStrings.data() + s.st_name);
  }

 private:
  // Reads count items at an image address. The cap keeps count * sizeof(T) from wrapping before
  // FileOffset checks the range.
  template <typename T>
  bool ReadAt(std::uint64_t address, std::uint64_t count, std::vector<T>& out) const {
    if (count > MaxSymbols * 4) return false;
    const auto at = FImage.FileOffset(address, count * sizeof(T));
    return at && FImage.Reader().ReadArray(*at, count, out);
  }

  // DT_HASH: nbucket, nchain, then the tables; nchain is the number of symbols.
  std::uint64_t HashCount(std::uint64_t address) const {
    std::vector<std::uint32_t> head;
    // Reads the two counts, then the whole table, to prove that it lies in the file. With 3
    // buckets and 10 chain entries that is 2 + 3 + 10 = 15 words, and the answer is 10 symbols.
    if (!ReadAt(address, 2, head) || !ReadAt(address, 2 + std::uint64_t{head[0]} + head[1], head))
      FImage.Bad("its symbol hash table lies outside the file");
    return head[1];
  }
  // DT_GNU_HASH: the symbols from symoffset on are in buckets' chains, each ending in an odd
  // hash; the last chain's end is the last symbol.
  std::uint64_t GnuHashCount(std::uint64_t address) const {
    std::vector<std::uint32_t> head;
    if (!ReadAt(address, 4, head)) FImage.Bad("its symbol hash table lies outside the file");
    const std::uint64_t buckets = head[0], offset = head[1], bloom = head[2];
    // The header is four 32-bit words, 16 bytes, followed by 8-byte Bloom filter words. A table at
    // 0x300 with one filter word has its buckets at 0x318; two buckets then put the chains at
    // 0x320.
    const std::uint64_t bucketsAt = address + 16 + bloom * 8;
    std::vector<std::uint32_t> bucket;
    if (bloom > MaxSymbols || !ReadAt(bucketsAt, buckets, bucket)) FImage.Bad("its symbol hash table lies outside the file");
    std::uint64_t last = 0;
    // Each bucket holds the index of its chain's first symbol, or 0 when empty. Chains lie in
    // symbol order, so the highest start belongs to the last chain.
    for (std::uint32_t b : bucket) last = std::max<std::uint64_t>(last, b);
    // All buckets are empty: only the unhashed symbols before symoffset exist.
    if (last == 0) return offset;
    if (last < offset) FImage.Bad("its symbol hash table is damaged");
    const std::uint64_t chainsAt = bucketsAt + buckets * 4;
    // The chain words begin with symbol symoffset, hence the index i - offset. With offset 5 and
    // buckets 5, 9 and 0 the walk starts at 9; if the word for 9 is even and the one for 10 odd,
    // the count is 11.
    for (std::uint64_t i = last;; ++i) {
      std::vector<std::uint32_t> hash;
      if (i - offset > MaxSymbols || !ReadAt(chainsAt + (i - offset) * 4, 1, hash))
        FImage.Bad("its symbol hash table lies outside the file");
      if (hash[0] & 1) return i + 1;
    }
  }

  const TImage& FImage;
  std::vector<char> FStrings;
  std::vector<Elf64_Sym> FSymbols;
};

// The defined, visible functions whose names follow the scheme; a bad tag or a name given twice
// refuses the file.
std::vector<TExport> KernelExports(const std::string& file, const TImage& image, const TDynamicSymbols& table) {
  std::vector<TExport> found;
  TNameIndex seen;
  seen.Reserve(table.Symbols().size());
  // Entry 0 of an ELF symbol table is the reserved null symbol.
  for (std::size_t s = 1; s < table.Symbols().size(); ++s) {
    const Elf64_Sym& symbol = table.Symbols()[s];
    const unsigned type = ELF64_ST_TYPE(symbol.st_info);
    const unsigned binding = ELF64_ST_BIND(symbol.st_info);
    const unsigned visibility = ELF64_ST_VISIBILITY(symbol.st_other);
    // A hand-written .S may say only .globl: accept an untyped symbol as well as a function.
    const bool code = type == STT_FUNC || type == STT_NOTYPE || type == STT_GNU_IFUNC;
    const bool exported = (binding == STB_GLOBAL || binding == STB_WEAK) &&
                          (visibility == STV_DEFAULT || visibility == STV_PROTECTED);
    // An undefined symbol is an import, and an absolute one has no place in a segment.
    if (!code || !exported || symbol.st_shndx == SHN_UNDEF || symbol.st_shndx == SHN_ABS) continue;
    const std::string_view name = table.Name(symbol);
    TPrecision precision;
    if (!ParseKernelName(name, precision)) continue;
    // The 5 is the length of "Floor": for FloorDoubleAvx2 the tag starts at 5 + 6 = 11 and is
    // "Avx2". ParseKernelName has ensured that at least one character follows the precision.
    if (!IsKernelTag(name.substr(PrecisionName(precision).size() + 5)))
      Fail(file, "the kernel name \"" + EscapedName(name) + "\" has a tag with other characters than A-Z, a-z, 0-9 and _");
    if (!seen.Insert(name, 0)) Fail(file, std::string(name) + " is exported twice");
    if (!image.InCode(symbol.st_value)) Fail(file, std::string(name) + " is not in an executable segment");
    found.push_back({name, precision, symbol.st_value, s});
  }
  // Sorting by address, then by table index, gives a fixed order even for aliases, whatever order
  // the linker's hash table put the symbols in.
  std::sort(found.begin(), found.end(), [](const TExport& a, const TExport& b) {
    return a.Value != b.Value ? a.Value < b.Value : a.Symbol < b.Symbol;
  });
  return found;
}

enum class TReservedKind { None, BuiltIn, Reference };

struct TReserved {
  std::string Label;
  TReservedKind Kind;
};

// Fifteen labels: a look through them costs less than making a key to hash.
TReservedKind ReservedLabel(std::string_view name) {
  // Built once, on the first call, and reused for every later name.
  static const std::vector<TReserved> reserved = [] {
    std::vector<TReserved> labels;
    for (TPrecision precision : AllPrecisions) {
      // Covers each precision's built-in kernels; the reference and empty labels follow with their
      // own kind, so that LoadOpened can word the clash differently.
      for (int index = 0; index < KernelsPerPrecision; ++index)
        labels.push_back({std::string(KernelLabel(precision, index)), TReservedKind::BuiltIn});
      labels.push_back({std::string(ReferenceLabel(precision)), TReservedKind::Reference});
      // The empty kernel that bench times every kernel against.
      labels.push_back({std::string(EmptyLabel(precision)), TReservedKind::Reference});
    }
    return labels;
  }();
  for (const TReserved& r : reserved)
    if (r.Label == name) return r.Kind;
  return TReservedKind::None;
}

}  // namespace

// A negative Descriptor means that there is nothing to close.
TLoadedFile::~TLoadedFile() {
  if (Descriptor >= 0) close(Descriptor);
}

// Sets precision only when it returns true. At least one character must follow the width, so plain
// "FloorDouble" is no kernel name; which characters follow is left to IsKernelTag.
bool ParseKernelName(std::string_view name, TPrecision& precision) {
  constexpr std::string_view Floor = "Floor";
  if (!name.starts_with(Floor)) return false;
  const std::string_view rest = name.substr(Floor.size());
  for (TPrecision p : AllPrecisions) {
    const std::string_view width = PrecisionName(p);
    if (rest.size() > width.size() && rest.starts_with(width)) {
      precision = p;
      return true;
    }
  }
  return false;
}

bool IsKernelTag(std::string_view tag) {
  // Explicit ASCII ranges instead of isalnum, whose answer depends on the locale. An empty tag is
  // refused, as all_of alone would accept it.
  return !tag.empty() && std::all_of(tag.begin(), tag.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string EscapedName(std::string_view name) {
  std::string text;
  for (unsigned char c : name) {
    // Backslash and quote are escaped too, so the text can stand between quotes in a message and
    // still be read unambiguously.
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      text += static_cast<char>(c);
    } else {
      static constexpr char Hex[] = "0123456789ABCDEF";
      text += "\\x";
      // High four bits first, then the low four: a newline, 0x0A, becomes \x0A.
      text += Hex[c >> 4];
      text += Hex[c & 15];
    }
  }
  return text;
}

// Returns copies in the order the kernels were added: by file, and by address within a file.
std::vector<TLoadedKernel> TKernelLibraries::Kernels(TPrecision precision) const {
  std::vector<TLoadedKernel> result;
  std::copy_if(FKernels.begin(), FKernels.end(), std::back_inserter(result),
               [precision](const TLoadedKernel& k) { return k.Precision == precision; });
  return result;
}

// The pointer goes into FKernels, so a later load that grows the vector can leave it dangling. An
// unknown label gives null.
const TLoadedKernel* TKernelLibraries::Find(std::string_view label) const {
  const std::optional<std::size_t> at = FByLabel.Find(label);
  return at ? &FKernels[*at] : nullptr;
}

void TKernelLibraries::Load(const std::string& file) {
  if (file.empty()) Fail(file, "not found");
  // A kernel's source: its built object, loaded under the source's name.
  if (IsKernelSource(file)) return LoadOpened(OpenBuiltSource(file), file);
  // Not blocking: a FIFO or a device must not hold the open; it is refused by fstat next.
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) Fail(file, "not found");
    Fail(file, std::strerror(errno));
  }
  LoadOpened(fd, file);
}

void TKernelLibraries::LoadOpened(int fd, const std::string& file) {
  auto source = std::make_shared<TLoadedFile>();
  source->Path = file;
  // Ownership passes to source before the first check, so every Fail below closes the descriptor
  // through the destructor of TLoadedFile.
  source->Descriptor = fd;
  struct stat info {};
  if (fstat(fd, &info) != 0) Fail(file, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) Fail(file, "not a regular file");

  const TFileReader reader(fd, static_cast<std::uint64_t>(info.st_size));
  TImage image(file, reader);
  // The order matters: the header says where the tables are, and the symbols can only be located
  // once the segments are known.
  image.ReadHeader();
  image.ReadProgramHeaders();
  image.CheckSections();
  TDynamicSymbols table(image);
  const std::vector<TExport> exports = KernelExports(file, image, table);
  if (exports.empty())
    Fail(file, "no kernel found (no exported function named FloorExtended<Tag>, FloorDouble<Tag> or FloorSingle<Tag>)");
  // Goes through all names before any is added, so a clash at the last one does not leave the
  // first ones registered.
  for (const TExport& e : exports) {
    switch (ReservedLabel(e.Name)) {
      case TReservedKind::BuiltIn: Fail(file, std::string(e.Name) + " clashes with a built-in kernel");
      case TReservedKind::Reference: Fail(file, std::string(e.Name) + " clashes with a reference label");
      case TReservedKind::None: break;
    }
    if (const TLoadedKernel* other = Find(e.Name))
      Fail(file, std::string(e.Name) + " clashes with the same name in " + other->File());
  }
  // The names found view into the table, which the file keeps from here on.
  source->Names = table.TakeStrings();
  FKernels.reserve(FKernels.size() + exports.size());
  FByLabel.Reserve(FKernels.size() + exports.size());
  for (const TExport& e : exports) {
    FKernels.push_back({e.Precision, std::string(e.Name), source});
    // The index stores the position in FKernels, which Find uses; entries must therefore not be
    // reordered or removed without rebuilding it.
    FByLabel.Insert(e.Name, FKernels.size() - 1);
  }
}

namespace {
std::string RealPath(const std::string& file) {
  char resolved[PATH_MAX];
  return ::realpath(file.c_str(), resolved) ? std::string(resolved) : std::string();
}
}  // namespace

std::shared_ptr<const TLoadedFile> TKernelLibraries::FileAt(const std::string& file) const {
  const std::string real = RealPath(file);
  if (real.empty()) return nullptr;
  const TLoadedFile* last = nullptr;
  for (const TLoadedKernel& k : FKernels) {
    if (k.Source.get() == last) continue;  // a file's kernels are together
    last = k.Source.get();
    if (RealPath(k.File()) == real) return k.Source;
  }
  return nullptr;
}

void TKernelLibraries::Reload(const std::string& file) {
  const std::shared_ptr<const TLoadedFile> old = FileAt(file);
  if (!old) return Load(file);
  // Every other file's kernels, the old file's place kept, then the new file checked against them.
  TKernelLibraries next;
  std::vector<std::string_view> names;  // each kernel's name as the index holds it
  std::size_t place = FKernels.size();
  for (std::size_t i = 0; i < FKernels.size(); ++i) {
    if (FKernels[i].Source == old) {
      place = std::min(place, next.FKernels.size());
      continue;
    }
    names.push_back(*FByLabel.Held(FKernels[i].Label));
    next.FKernels.push_back(FKernels[i]);
    next.FByLabel.Insert(names.back(), next.FKernels.size() - 1);
  }
  const std::size_t kept = next.FKernels.size();
  next.Load(file);
  for (std::size_t i = kept; i < next.FKernels.size(); ++i) names.push_back(*next.FByLabel.Held(next.FKernels[i].Label));
  std::rotate(next.FKernels.begin() + static_cast<std::ptrdiff_t>(place), next.FKernels.begin() + static_cast<std::ptrdiff_t>(kept),
              next.FKernels.end());
  std::rotate(names.begin() + static_cast<std::ptrdiff_t>(place), names.begin() + static_cast<std::ptrdiff_t>(kept), names.end());
  TNameIndex index;
  index.Reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) index.Insert(names[i], i);
  next.FByLabel = std::move(index);
  *this = std::move(next);
}
