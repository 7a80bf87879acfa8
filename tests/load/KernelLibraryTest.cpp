// SPDX-License-Identifier: MIT
#include "load/KernelLibrary.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <elf.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "load/LoadFixtures.h"

using fixture::LoadFixture;
using fixture::PatchedCopy;
using fixture::TTempFolder;

namespace {

// Loads shared objects into a TKernelLibraries and checks which kernels come out, in what order,
// and with which message a bad file is refused. Fixtures are used as built, or altered in a
// temporary folder: EditedHeaders changes ELF header fields, and PatchedCopy swaps byte strings.
// The tables of bad files go through LoadError, which turns the exception into text, so one
// comparison covers both the refusal and its wording. Other tests cover reloading, paths, name
// rules and the descriptor that stays open after a load.
std::string LoadError(TKernelLibraries& libraries, const std::string& file) {
  try {
    libraries.Load(file);
  } catch (const ELoadError& e) {
    return e.Message();
  }
  // No path is in front of this text, so it cannot pass for one of the expected refusals, which
  // begin with the file's name.
  return "(loaded)";
}

// Runs a test from another current folder and goes back.
class TCurrentFolder {
 public:
  // The old folder is saved in the initialiser, before the body leaves it.
  explicit TCurrentFolder(const std::filesystem::path& folder) : FBack(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  // Runs also when an ASSERT ends the test early, so relative paths in later tests start from the
  // usual folder again.
  ~TCurrentFolder() { std::filesystem::current_path(FBack); }

 private:
  std::filesystem::path FBack;
};

}  // namespace

TEST(KernelLibrary, FindsTheKernelsOfAFileInTheOrderItDefinesThem) {
  TKernelLibraries libraries;
  const std::string file = LoadFixture("good.so");
  libraries.Load(file);
  // An ASSERT, because the lines below index both elements.
  ASSERT_EQ(libraries.Kernels().size(), 2u);
  EXPECT_EQ(libraries.Kernels()[0].Label, "FloorDoubleRoundDown");
  EXPECT_EQ(libraries.Kernels()[0].Precision, TPrecision::Double);
  EXPECT_EQ(libraries.Kernels()[1].Label, "FloorExtendedRoundDown");
  EXPECT_EQ(libraries.Kernels()[1].Precision, TPrecision::Extended);
  // File gives back the path as it was passed to Load.
  EXPECT_EQ(libraries.Kernels()[0].File(), file);
  ASSERT_EQ(libraries.Kernels(TPrecision::Single).size(), 0u);
  ASSERT_EQ(libraries.Kernels(TPrecision::Extended).size(), 1u);

  // Find knows the loaded kernels only, so a built-in label gives null.
  EXPECT_EQ(libraries.Find("FloorDoubleQVM1"), nullptr);
}

TEST(KernelLibrary, KernelNamesNeedAPrecisionAndATag) {
  struct TRow {
    const char* Name;
    bool Kernel;
    // Compared only when Kernel is true; in the other rows it is a filler.
    TPrecision Precision;
  };
  // The precision is read right after "Floor", so FloorExtendedSingleX is an Extended kernel with
  // the tag SingleX. FloorDouble alone has no tag and is refused. The name with a tab passes,
  // because this function does not judge the characters of the tag.
  const TRow rows[] = {
      {"FloorExtendedX", true, TPrecision::Extended}, {"FloorDoubleMyTrick", true, TPrecision::Double},
      {"FloorSingle2", true, TPrecision::Single},     {"FloorDouble", false, TPrecision::Double},
      {"FloorDouble\tX", true, TPrecision::Double},    {"FloorExtendedSingleX", true, TPrecision::Extended},
      {"FloorQuadX", false, TPrecision::Double},      {"floorDoubleX", false, TPrecision::Double},
      {"XFloorDoubleX", false, TPrecision::Double},   {"", false, TPrecision::Double},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // Starts as Extended, so the Double and Single rows show that the parser wrote the result.
    TPrecision precision = TPrecision::Extended;
    EXPECT_EQ(ParseKernelName(row.Name, precision), row.Kernel);
    if (row.Kernel) {
      EXPECT_EQ(precision, row.Precision);
    }
  }
}

// Every refused file names itself first and adds nothing to the kernels loaded before it.
TEST(KernelLibrary, RefusesBadFilesNamingThem) {
  const std::string folder = FLOORBENCH_LOAD_FIXTURES;
  struct TRow {
    const char* Name;
    std::string File;
    std::string Message;
  };
  // The message starts with the path as given, so for an empty path it starts with the colon.
  const TRow rows[] = {
      {"missing", folder + "/missing.so", folder + "/missing.so: not found"},
      {"empty path", "", ": not found"},
      {"folder", folder, folder + ": not a regular file"},
      {"text file", folder + "/notelf.so", folder + "/notelf.so: not an ELF shared object for x86-64"},
      {"no kernel", folder + "/nokernel.so",
       folder + "/nokernel.so: no kernel found (no exported function named FloorExtended<Tag>, FloorDouble<Tag> or "
                "FloorSingle<Tag>)"},
      {"built-in name", folder + "/clash.so", folder + "/clash.so: FloorDoubleQVM1 clashes with a built-in kernel"},
      {"reference label", folder + "/reference.so", folder + "/reference.so: FloorDoubleRTL clashes with a reference label"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TKernelLibraries libraries;
    // One kernel is loaded beforehand, so a count of 1 afterwards shows that the refused file
    // neither added a kernel nor removed one.
    libraries.Load(LoadFixture("wrong.so"));
    EXPECT_EQ(LoadError(libraries, row.File), row.Message);
    EXPECT_EQ(libraries.Kernels().size(), 1u);
  }
}

TEST(KernelLibrary, RefusesAnExecutableThatIsNotASharedObject) {
  // A position-independent executable has the shared object's ELF type; the loader refuses it.
  TKernelLibraries libraries;
  // The link is resolved first because the message is expected to begin with the path handed to
  // Load.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string message = LoadError(libraries, self);
  // rfind from position 0 can match only at the start, so this is a prefix test; the words after
  // the path are left open.
  EXPECT_EQ(message.rfind(self + ": ", 0), 0u) << message;
  EXPECT_NE(message, "(loaded)");
}

TEST(KernelLibrary, ANameInTwoLoadedFilesNamesBothFiles) {
  TKernelLibraries libraries;
  libraries.Load(LoadFixture("good.so"));
  EXPECT_EQ(LoadError(libraries, LoadFixture("twin.so")),
            LoadFixture("twin.so") + ": FloorDoubleRoundDown clashes with the same name in " + LoadFixture("good.so"));
  // Only the two kernels of good.so remain: the refused file leaves none of its own behind.
  EXPECT_EQ(libraries.Kernels().size(), 2u);
}

// A file at a loaded file's path (rebuilt, under another name for the same path) takes its place
// among the others; what it may not load (a name another file has) leaves everything as it was.
TEST(KernelLibrary, ReloadPutsAFileAtALoadedPathInPlaceOfTheOldOne) {
  const TTempFolder folder;
  const std::string mine = folder / "mine.so";
  std::filesystem::copy_file(LoadFixture("good.so"), mine);
  TKernelLibraries libraries;
  libraries.Load(mine);
  libraries.Load(LoadFixture("fraction.so"));
  // Reads the libraries anew at each call, so the same lambda shows the state before and after a
  // reload. Only the file name is printed, as the temporary folder's path is not fixed.
  auto labels = [&] {
    std::string text;
    for (const TLoadedKernel& k : libraries.Kernels()) text += k.Label + "@" + std::filesystem::path(k.File()).filename().string() + " ";
    return text;
  };
  EXPECT_EQ(labels(), "FloorDoubleRoundDown@mine.so FloorExtendedRoundDown@mine.so FloorDoubleTruncatesBelowMinusOne@fraction.so ");
  // Removed and copied anew, not overwritten: copy_file fails on an existing target, and writing
  // into the old file would change the one the library still has open.
  std::filesystem::remove(mine);
  std::filesystem::copy_file(LoadFixture("wrong.so"), mine);
  libraries.Reload(folder / "./mine.so");  // the same real path, spelt otherwise
  // The one kernel of wrong.so stands where the two of the old mine.so stood, ahead of
  // fraction.so, and is not appended at the end.
  EXPECT_EQ(labels(), "FloorDoubleTruncates@mine.so FloorDoubleTruncatesBelowMinusOne@fraction.so ");
  EXPECT_EQ(libraries.Find("FloorDoubleRoundDown"), nullptr);
  // This kernel moved from index 2 to 1 when two kernels gave way to one, and Find must follow it.
  ASSERT_NE(libraries.Find("FloorDoubleTruncatesBelowMinusOne"), nullptr);
  EXPECT_EQ(libraries.Find("FloorDoubleTruncatesBelowMinusOne")->Label, "FloorDoubleTruncatesBelowMinusOne");

  std::filesystem::remove(mine);
  std::filesystem::copy_file(LoadFixture("fraction.so"), mine);
  // Taken before the reload that must fail: mine.so on disk now has the name that fraction.so
  // already holds.
  const std::string loaded = labels();
  std::string message;
  try {
    libraries.Reload(mine);
  } catch (const ELoadError& e) {
    message = e.Message();
  }
  EXPECT_EQ(message, mine + ": FloorDoubleTruncatesBelowMinusOne clashes with the same name in " + LoadFixture("fraction.so"));
  EXPECT_EQ(labels(), loaded);
  // The kernel of the former mine.so is still there, although its path now leads to another file.
  ASSERT_NE(libraries.Find("FloorDoubleTruncates"), nullptr);
}

TEST(KernelLibrary, ABareNameIsAFileInTheCurrentFolder) {
  // dlopen would search the library path for "wrong.so" and not find it; the loader opens ./wrong.so.
  TCurrentFolder here(FLOORBENCH_LOAD_FIXTURES);
  TKernelLibraries libraries;
  libraries.Load("wrong.so");
  ASSERT_EQ(libraries.Kernels().size(), 1u);
  // The reported name stays as the caller gave it, without a folder in front.
  EXPECT_EQ(libraries.Kernels()[0].File(), "wrong.so");
}

TEST(KernelLibrary, ABareNameIsNeverLookedUpInTheLibraryPath) {
  // libc.so.6 is on the library path but not in the fixtures' folder.
  TCurrentFolder here(FLOORBENCH_LOAD_FIXTURES);
  TKernelLibraries libraries;
  EXPECT_EQ(LoadError(libraries, "libc.so.6"), "libc.so.6: not found");
}

// Must have C linkage, because the definition is compiled as C; a C++ declaration would look for a
// mangled name and fail to link. The linker does not compare parameter types, so this line has to
// be kept equal to the definition by hand.
extern "C" std::int64_t CallThroughCHeader(TFloorDoubleFunction kernel, double x);

TEST(KernelHeader, TheCTypesAreTheCoresTypes) {
  // Compiled as C (KernelHeaderC.c); a C caller reaches a core kernel through the same type.
  EXPECT_EQ(CallThroughCHeader(FloorDoubleQVM1, -2.5), -3);
}

TEST(KernelLibrary, TagsAreLettersDigitsAndUnderscores) {
  EXPECT_TRUE(IsKernelTag("My_Trick2"));
  // The bytes C3 A9 are a letter in UTF-8, yet they are refused: only ASCII letters count.
  for (const char* tag : {"", "a b", "x\ty", "x\ny", "caf\xC3\xA9", "x-y", "x.y", "x$"}) {
    SCOPED_TRACE(tag);
    EXPECT_FALSE(IsKernelTag(tag));
  }
  // Each escaped byte becomes \x and two upper-case hex digits, so a tab is \x09. The quote and
  // the backslash are escaped too, so the name can stand between quotes without ending them or
  // being read as an escape.
  EXPECT_EQ(EscapedName("A\tB\n\xC3\"\\"), "A\\x09B\\x0A\\xC3\\x22\\x5C");
}

namespace {

// good.so with its ELF header and program headers edited.
std::string EditedHeaders(const TTempFolder& folder, const std::string& name,
                          const std::function<void(Elf64_Ehdr&, Elf64_Phdr*)>& edit) {
  std::vector<char> bytes = fixture::ReadBytes(LoadFixture("good.so"));
  auto* header = reinterpret_cast<Elf64_Ehdr*>(bytes.data());
  // Worked out before the edit runs, so an edit that changes e_phoff still gets a pointer to the
  // real table.
  auto* program = reinterpret_cast<Elf64_Phdr*>(bytes.data() + header->e_phoff);
  edit(*header, program);
  fixture::WriteBytes(folder / name, bytes);
  return folder / name;
}

// Gives the first segment of the type, so the PT_LOAD edits below touch the first loadable segment
// only.
Elf64_Phdr* Segment(Elf64_Ehdr& h, Elf64_Phdr* p, unsigned type) {
  for (unsigned i = 0; i < h.e_phnum; ++i)
    if (p[i].p_type == type) return &p[i];
  ADD_FAILURE() << "no segment of type " << type;
  // Callers use the result at once, so a missing segment yields a dummy to write into. It is
  // static because its address outlives the call.
  static Elf64_Phdr none;
  return &none;
}

}  // namespace

// A file the dynamic loader would misread is refused by the program's own reader, naming it.
TEST(KernelLibrary, RefusesDamagedProgramHeadersAndTablesNamingTheFile) {
  TTempFolder folder;
  const std::string bad = "not a well-formed ELF shared object: ";
  struct TRow {
    const char* Name;
    std::function<void(Elf64_Ehdr&, Elf64_Phdr*)> Edit;
    std::string Message;
  };
  // Each row breaks one rule. 1u << 30 is 1 GiB, far past the end of the small file. 0x3000 is
  // three pages of 4 KiB, a multiple of the page size but no power of two. Adding 8 to p_vaddr
  // breaks the ELF rule that address and file offset agree modulo the alignment. The second
  // dynamic segment takes over the PT_GNU_STACK entry, so the table keeps its length.
  const TRow rows[] = {
      {"program headers past the end", [](Elf64_Ehdr& h, Elf64_Phdr*) { h.e_phoff = 1u << 30; },
       "its program headers lie outside the file"},
      {"no program headers", [](Elf64_Ehdr& h, Elf64_Phdr*) { h.e_phnum = 0; }, "its program header table is damaged"},
      {"no dynamic segment", [](Elf64_Ehdr& h, Elf64_Phdr* p) { Segment(h, p, PT_DYNAMIC)->p_type = PT_NULL; },
       "it has no dynamic segment"},
      {"two dynamic segments", [](Elf64_Ehdr& h, Elf64_Phdr* p) { Segment(h, p, PT_GNU_STACK)->p_type = PT_DYNAMIC; },
       "it has two dynamic segments"},
      {"loadable segment past the end", [](Elf64_Ehdr& h, Elf64_Phdr* p) { Segment(h, p, PT_LOAD)->p_filesz = 1u << 30; },
       "a loadable segment lies outside the file"},
      {"alignment not a power of two", [](Elf64_Ehdr& h, Elf64_Phdr* p) { Segment(h, p, PT_LOAD)->p_align = 0x3000; },
       "a loadable segment is not aligned"},
      {"offset and address disagree", [](Elf64_Ehdr& h, Elf64_Phdr* p) { Segment(h, p, PT_LOAD)->p_vaddr += 8; },
       "a loadable segment is not aligned"},
      {"dynamic segment outside the image",
       [](Elf64_Ehdr& h, Elf64_Phdr* p) { Segment(h, p, PT_DYNAMIC)->p_vaddr = 0x7000000; },
       "its dynamic segment lies outside its loadable segments"},
      {"no loadable segment",
       [](Elf64_Ehdr& h, Elf64_Phdr* p) {
         // Segment would find only the first one, and a single PT_LOAD left over would not make
         // this case.
         for (unsigned i = 0; i < h.e_phnum; ++i)
           if (p[i].p_type == PT_LOAD) p[i].p_type = PT_NULL;
       },
       "it has no loadable segment"},
      {"section headers past the end", [](Elf64_Ehdr& h, Elf64_Phdr*) { h.e_shoff = 1u << 30; },
       "its section headers lie outside the file"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // Each row writes edited.so again, and its TKernelLibraries is new, so no file is still loaded
    // from that path.
    const std::string file = EditedHeaders(folder, "edited.so", row.Edit);
    TKernelLibraries libraries;
    EXPECT_EQ(LoadError(libraries, file), file + ": " + bad + row.Message);
  }
}

// Relocation tables the dynamic loader would stop on with an assertion or a null read.
TEST(KernelLibrary, RefusesRelocationTablesOfAWrongSizeOrKind) {
  TTempFolder folder;
  const auto entry = [](std::uint64_t tag, std::uint64_t value) {
    // An Elf64_Dyn is 16 bytes, the tag and then the value; the inner braces fill the first member
    // of its union, d_val. The bytes are as they lie in the file, so PatchedCopy can be given them
    // as text to replace.
    const Elf64_Dyn d{static_cast<Elf64_Sxword>(tag), {value}};
    return std::string(reinterpret_cast<const char*>(&d), sizeof d);
  };
  struct TRow {
    const char* Name;
    std::string From, To, Message;
  };
  // 24 is the size of an Elf64_Rela. The second row turns the size entry into a DT_DEBUG one, so
  // the size is absent while the table keeps its length. The third gives up DT_RELACOUNT to hold a
  // DT_PLTREL of DT_REL, where x86-64 uses DT_RELA; it needs good.so to have a relative relocation
  // count of exactly 3.
  const TRow rows[] = {
      {"entry size 16", entry(DT_RELAENT, 24), entry(DT_RELAENT, 16), "its relocations have a wrong size"},
      {"no entry size", entry(DT_RELAENT, 24), entry(DT_DEBUG, 24), "its relocations have a wrong size"},
      {"PLT relocations of the other kind", entry(DT_RELACOUNT, 3), entry(DT_PLTREL, DT_REL),
       "its relocations are of a wrong kind"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string file = fixture::PatchedCopy("good.so", folder / "edited.so", {{row.From, row.To}});
    TKernelLibraries libraries;
    EXPECT_EQ(LoadError(libraries, file), file + ": not a well-formed ELF shared object: " + row.Message);
  }
}

// Names that would break a report line, a JSON document or the catalogue.
TEST(KernelLibrary, RefusesBadNamesTwiceExportedNamesAndReferenceLabels) {
  TTempFolder folder;
  // Begins with the quote that closes the kernel's name in the messages below.
  const std::string tagRule = "\" has a tag with other characters than A-Z, a-z, 0-9 and _";
  struct TRow {
    const char* Name;
    std::string From, To, Message;
  };
  // Each new name has the length of the old one, so nothing else in the file moves: FloorDoubleRTL
  // is 14 characters and gets 6 NULs to fill the 20 of FloorDoubleRoundDown. The length is passed
  // to std::string because a plain literal would end at its first NUL.
  const TRow rows[] = {
      {"tab", "FloorDoubleRoundDown", "FloorDouble\toundDown", "the kernel name \"FloorDouble\\x09oundDown" + tagRule},
      {"line feed", "FloorDoubleRoundDown", "FloorDoubleRound\nown", "the kernel name \"FloorDoubleRound\\x0Aown" + tagRule},
      {"bytes above 0x7F", "FloorDoubleRoundDown", "FloorDoubleRound\xC3\xA9wn",
       "the kernel name \"FloorDoubleRound\\xC3\\xA9wn" + tagRule},
      {"exported twice", "FloorExtendedRoundDown", std::string("FloorDoubleRoundDown\0\0", 22),
       "FloorDoubleRoundDown is exported twice"},
      {"reference floor", "FloorDoubleRoundDown", std::string("FloorDoubleRTL\0\0\0\0\0\0", 20),
       "FloorDoubleRTL clashes with a reference label"},
      {"empty kernel", "FloorDoubleRoundDown", std::string("FloorDoubleEmpty\0\0\0\0", 20),
       "FloorDoubleEmpty clashes with a reference label"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string file = PatchedCopy("good.so", folder / "named.so", {{row.From, row.To}});
    TKernelLibraries libraries;
    EXPECT_EQ(LoadError(libraries, file), file + ": " + row.Message);
    // Except in the row with the name exported twice, the file's other kernel keeps a good name.
    // The empty list shows that one bad name refuses the whole file.
    EXPECT_TRUE(libraries.Kernels().empty());
  }
}

TEST(KernelLibrary, AFifoIsRefusedWithoutWaitingForAWriter) {
  TTempFolder folder;
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // loader that opened it that way would hang this test.
  ASSERT_EQ(mkfifo((folder / "pipe.so").c_str(), 0600), 0);
  TKernelLibraries libraries;
  EXPECT_EQ(LoadError(libraries, folder / "pipe.so"), folder / "pipe.so" + ": not a regular file");
}

// Only the headers and tables are read: a file grown to 2 GB of holes loads as the small one.
TEST(KernelLibrary, AHugeSparseFileIsReadOnlyWhereItsTablesAre) {
  TTempFolder folder;
  std::filesystem::copy_file(LoadFixture("good.so"), folder / "big.so");
  // The ELF offsets still point into the old bytes at the front; the growth is a hole behind them.
  // The shift is done in uintmax_t because 2 << 30 does not fit a 32-bit int.
  std::filesystem::resize_file(folder / "big.so", std::uintmax_t{2} << 30);
  TKernelLibraries libraries;
  libraries.Load(folder / "big.so");
  EXPECT_EQ(libraries.Kernels().size(), 2u);
}

TEST(KernelLibrary, TheFileStaysOpenSoTheFileCheckedIsTheFileRun) {
  TTempFolder folder;
  std::filesystem::copy_file(LoadFixture("good.so"), folder / "k.so");
  TKernelLibraries libraries;
  libraries.Load(folder / "k.so");
  std::filesystem::copy_file(LoadFixture("wrong.so"), folder / "other.so");
  // The rename puts another file at the path and leaves the loaded one intact; copying over k.so
  // would have changed the open file itself.
  std::filesystem::rename(folder / "other.so", folder / "k.so");
  const TLoadedKernel& kernel = libraries.Kernels().front();
  struct stat opened {}, good {};
  // fstat asks the open descriptor, not the path, which now leads to the copy of wrong.so. The
  // size is what tells the two apart, so good.so and wrong.so must differ in size for this check
  // to mean anything.
  ASSERT_EQ(fstat(kernel.Source->Descriptor, &opened), 0);
  ASSERT_EQ(stat(LoadFixture("good.so").c_str(), &good), 0);
  EXPECT_EQ(opened.st_size, good.st_size) << "the descriptor is the file that was checked";
}
