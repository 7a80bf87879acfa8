// SPDX-License-Identifier: MIT
// The safe save's order on the disk: every byte written, then fsync, then the name given (link
// or rename). A name given before the flush can leave an empty or partial report after a power
// loss, which no other test sees. The system calls are observed through --wrap (CMakeLists).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rtl/SafeSave.h"

namespace {

std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

}  // namespace

extern "C" {
ssize_t __real_pwrite(int, const void*, size_t, off_t);
ssize_t __real_write(int, const void*, size_t);
int __real_fsync(int);
int __real_renameat(int, const char*, int, const char*);
int __real_linkat(int, const char*, int, const char*, int);

ssize_t __wrap_pwrite(int fd, const void* data, size_t size, off_t offset) {
  Calls().push_back("write");
  return __real_pwrite(fd, data, size, offset);
}
ssize_t __wrap_write(int fd, const void* data, size_t size) {
  Calls().push_back("write");
  return __real_write(fd, data, size);
}
int __wrap_fsync(int fd) {
  Calls().push_back("fsync");
  return __real_fsync(fd);
}
int __wrap_renameat(int from, const char* old, int to, const char* name) {
  Calls().push_back("name");
  return __real_renameat(from, old, to, name);
}
int __wrap_linkat(int from, const char* old, int to, const char* name, int flags) {
  Calls().push_back("name");
  return __real_linkat(from, old, to, name, flags);
}
}

namespace {

namespace fs = std::filesystem;

class SaveOrder : public testing::Test {
 protected:
  void SetUp() override {
    Folder = fs::temp_directory_path() / ("floorbench-save-order-" + std::to_string(::getpid()));
    fs::create_directories(Folder);
  }
  void TearDown() override { fs::remove_all(Folder); }

  // The calls of one save, from the first write on.
  std::vector<std::string> Save(const fs::path& path) {
    Calls().clear();
    RTLSaveFile(path.string(), std::string(100000, 'x'));
    return Calls();
  }

  fs::path Folder;
};

void ExpectWriteFsyncName(const std::vector<std::string>& calls) {
  ASSERT_FALSE(calls.empty());
  const auto firstName = std::find(calls.begin(), calls.end(), "name");
  ASSERT_NE(firstName, calls.end()) << "the saved file was never given its name";
  const auto lastWrite = std::find(calls.rbegin(), calls.rend(), "write");
  ASSERT_NE(lastWrite, calls.rend()) << "nothing was written";
  const auto flush = std::find(lastWrite.base(), calls.end(), "fsync");
  EXPECT_NE(flush, calls.end()) << "no fsync after the last write";
  EXPECT_LT(flush, firstName) << "the name was given before the bytes reached the disk";
}

TEST_F(SaveOrder, ANewFileIsWrittenFlushedThenNamed) { ExpectWriteFsyncName(Save(Folder / "new.txt")); }

TEST_F(SaveOrder, AReplacedFileIsWrittenFlushedThenNamed) {
  std::ofstream(Folder / "old.txt") << "the old report\r\n";
  ExpectWriteFsyncName(Save(Folder / "old.txt"));
  std::ifstream saved(Folder / "old.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), std::string(100000, 'x'));
}

}  // namespace
