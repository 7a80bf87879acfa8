#include "load/KernelLibrary.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "load/LoadFixtures.h"

using fixture::LoadFixture;

namespace {

std::string LoadError(TKernelLibraries& libraries, const std::string& file) {
  try {
    libraries.Load(file);
  } catch (const ELoadError& e) {
    return e.Message();
  }
  return "(loaded)";
}

// Runs a test from another current folder and goes back.
class TCurrentFolder {
 public:
  explicit TCurrentFolder(const std::filesystem::path& folder) : FBack(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~TCurrentFolder() { std::filesystem::current_path(FBack); }

 private:
  std::filesystem::path FBack;
};

}  // namespace

TEST(KernelLibrary, FindsTheKernelsOfAFileInTheOrderItDefinesThem) {
  TKernelLibraries libraries;
  const std::string file = LoadFixture("good.so");
  libraries.Load(file);
  ASSERT_EQ(libraries.Kernels().size(), 2u);
  EXPECT_EQ(libraries.Kernels()[0].Label, "FloorDoubleRoundDown");
  EXPECT_EQ(libraries.Kernels()[0].Precision, TPrecision::Double);
  EXPECT_EQ(libraries.Kernels()[1].Label, "FloorExtendedRoundDown");
  EXPECT_EQ(libraries.Kernels()[1].Precision, TPrecision::Extended);
  EXPECT_EQ(libraries.Kernels()[0].File, file);
  ASSERT_EQ(libraries.Kernels(TPrecision::Single).size(), 0u);
  ASSERT_EQ(libraries.Kernels(TPrecision::Extended).size(), 1u);

  // The addresses are the file's own code.
  auto floorDouble = reinterpret_cast<TFloorDoubleFunction>(libraries.Find("FloorDoubleRoundDown")->Address);
  auto floorExtended = reinterpret_cast<TFloorExtendedFunction>(libraries.Find("FloorExtendedRoundDown")->Address);
  EXPECT_EQ(floorDouble(-2.5), -3);
  EXPECT_EQ(floorDouble(2.5), 2);
  EXPECT_EQ(floorExtended(-0.5L), -1);
  EXPECT_EQ(libraries.Find("FloorDoubleQVM1"), nullptr);
}

TEST(KernelLibrary, KernelNamesNeedAPrecisionAndATag) {
  struct TRow {
    const char* Name;
    bool Kernel;
    TPrecision Precision;
  };
  const TRow rows[] = {
      {"FloorExtendedX", true, TPrecision::Extended}, {"FloorDoubleMyTrick", true, TPrecision::Double},
      {"FloorSingle2", true, TPrecision::Single},     {"FloorDouble", false, TPrecision::Double},
      {"FloorQuadX", false, TPrecision::Double},      {"floorDoubleX", false, TPrecision::Double},
      {"XFloorDoubleX", false, TPrecision::Double},   {"", false, TPrecision::Double},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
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
  const TRow rows[] = {
      {"missing", folder + "/missing.so", folder + "/missing.so: not found"},
      {"empty path", "", ": not found"},
      {"folder", folder, folder + ": not a regular file"},
      {"text file", folder + "/notelf.so", folder + "/notelf.so: not an ELF shared object for x86-64"},
      {"no kernel", folder + "/nokernel.so",
       folder + "/nokernel.so: no kernel found (no exported function named FloorExtended<Tag>, FloorDouble<Tag> or "
                "FloorSingle<Tag>)"},
      {"built-in name", folder + "/clash.so", folder + "/clash.so: FloorDoubleQVM1 clashes with a built-in kernel"},
      {"dlopen fails", folder + "/unresolved.so",
       folder + "/unresolved.so: " + folder + "/unresolved.so: undefined symbol: FloorbenchNoSuchHelper"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TKernelLibraries libraries;
    libraries.Load(LoadFixture("wrong.so"));
    EXPECT_EQ(LoadError(libraries, row.File), row.Message);
    EXPECT_EQ(libraries.Kernels().size(), 1u);
  }
}

TEST(KernelLibrary, RefusesAnExecutableThatIsNotASharedObject) {
  // A position-independent executable has the shared object's ELF type; the loader refuses it.
  TKernelLibraries libraries;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string message = LoadError(libraries, self);
  EXPECT_EQ(message.rfind(self + ": ", 0), 0u) << message;
  EXPECT_NE(message, "(loaded)");
}

TEST(KernelLibrary, ANameInTwoLoadedFilesNamesBothFiles) {
  TKernelLibraries libraries;
  libraries.Load(LoadFixture("good.so"));
  EXPECT_EQ(LoadError(libraries, LoadFixture("twin.so")),
            LoadFixture("twin.so") + ": FloorDoubleRoundDown clashes with the same name in " + LoadFixture("good.so"));
  EXPECT_EQ(libraries.Kernels().size(), 2u);
}

TEST(KernelLibrary, ABareNameIsAFileInTheCurrentFolder) {
  // dlopen would search the library path for "wrong.so" and not find it; the loader opens ./wrong.so.
  TCurrentFolder here(FLOORBENCH_LOAD_FIXTURES);
  TKernelLibraries libraries;
  libraries.Load("wrong.so");
  ASSERT_EQ(libraries.Kernels().size(), 1u);
  EXPECT_EQ(libraries.Kernels()[0].File, "wrong.so");
}

TEST(KernelLibrary, ABareNameIsNeverLookedUpInTheLibraryPath) {
  // libc.so.6 is on the library path but not in the fixtures' folder.
  TCurrentFolder here(FLOORBENCH_LOAD_FIXTURES);
  TKernelLibraries libraries;
  EXPECT_EQ(LoadError(libraries, "libc.so.6"), "libc.so.6: not found");
}

extern "C" std::int64_t CallThroughCHeader(TFloorDoubleFunction kernel, double x);

TEST(KernelHeader, TheCTypesAreTheCoresTypes) {
  // Compiled as C (KernelHeaderC.c); a C caller reaches a core kernel through the same type.
  EXPECT_EQ(CallThroughCHeader(FloorDoubleQVM1, -2.5), -3);
}
