// Saving a file whole: the new bytes or the old file, never half of either, and no temporary left.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "rtl/Exceptions.h"
#include "rtl/SafeSave.h"

namespace fs = std::filesystem;

namespace {

class SafeSave : public testing::Test {
 protected:
  SafeSave() : Folder(fs::temp_directory_path() / ("floorbench-save-" + std::to_string(::getpid()))) {
    fs::create_directories(Folder);
  }
  ~SafeSave() override { fs::remove_all(Folder); }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  std::size_t Entries() const { return std::distance(fs::directory_iterator(Folder), fs::directory_iterator()); }

  fs::path Folder;
};

TEST_F(SafeSave, WritesTheBytesAndReplacesAnOlderFile) {
  const fs::path file = Folder / "report.txt";
  RTLSaveFile(file, std::string("a\r\n\0b", 5));
  EXPECT_EQ(Read(file), std::string("a\r\n\0b", 5));
  RTLSaveFile(file, "new");
  EXPECT_EQ(Read(file), "new");
  EXPECT_EQ(Entries(), 1u) << "no temporary file left";
}

TEST_F(SafeSave, AFolderThatDoesNotExistIsAFileThatCannotBeCreated) {
  const std::string file = (Folder / "missing" / "report.txt").string();
  try {
    RTLSaveFile(file, "x");
    ADD_FAILURE() << "no exception";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file " + file);
  }
}

TEST_F(SafeSave, AFolderInPlaceOfTheFileIsAFileThatCannotBeCreated) {
  fs::create_directories(Folder / "taken");
  EXPECT_THROW(RTLSaveFile(Folder / "taken", "x"), EFCreateError);
  EXPECT_TRUE(fs::is_directory(Folder / "taken"));
  EXPECT_EQ(Entries(), 1u);
}

// A write that fails part-way (here the file-size limit) leaves the old file and no temporary.
TEST_F(SafeSave, AFailedWriteKeepsTheOlderFileWhole) {
  const fs::path file = Folder / "report.txt";
  RTLSaveFile(file, "old");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  try {
    RTLSaveFile(file, std::string(1000, 'x'));
    ADD_FAILURE() << "no exception";
  } catch (const EOutOfResources& e) {
    EXPECT_EQ(e.Message(), "Failed to Save Stream");
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(Read(file), "old");
  EXPECT_EQ(Entries(), 1u);
}

}  // namespace
