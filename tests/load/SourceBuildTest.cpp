// SPDX-License-Identifier: MIT
// Building a kernel's source: the cache key's hash, the lines a build's messages point at, the
// cache folder kept private, and builds of one text at once each getting a whole object.
#include "load/SourceBuild.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/EnvironmentGuard.h"

namespace fs = std::filesystem;

namespace {

TEST(SourceBuild, Sha256OfTheStandardVectors) {
  const struct {
    const char* Name;
    std::string Bytes;
    const char* Hex;
  } rows[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(Sha256Hex(row.Bytes), row.Hex);
  }
  // The key joins its parts with NULs: a NUL is hashed, not taken as the end.
  EXPECT_NE(Sha256Hex(std::string("a\0b", 3)), Sha256Hex("a"));
}

TEST(SourceBuild, MessageLinesAreTheSourcesOwnOnceEachInOrder) {
  const std::string file = "src/my.S";
  const struct {
    const char* Name;
    std::string Messages;
    std::vector<int> Lines;
  } rows[] = {
      {"assembler", "src/my.S: Assembler messages:\nsrc/my.S:12: Error: no such instruction: `fldx'\n", {12}},
      {"compiler with column", "src/my.S:3:10: error: 'y' undeclared\nsrc/my.S:3:10: note: each undeclared\n", {3}},
      {"in order", "src/my.S:9: Error: a\nsrc/my.S:2: Error: b\nsrc/my.S:9: Error: c\n", {9, 2}},
      {"another file's lines", "src/other.h:4: Error: a\nsrc/my.Sx:5: Error: b\nIn file included from src/my.S:1:\n",
       {}},
      {"no number", "src/my.S:: Error\nsrc/my.S:x: Error\n", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(MessageLines(row.Messages, file), row.Lines);
  }
}

class TSourceCache : public testing::Test {
 protected:
  void SetUp() override {
    Folder = fs::temp_directory_path() / ("floorbench-source-" + std::to_string(::getpid()));
    fs::remove_all(Folder);
    fs::create_directories(Folder);
    Cache.emplace("XDG_CACHE_HOME", Folder.c_str());
  }
  void TearDown() override {
    Cache.reset();
    fs::remove_all(Folder);
  }
  fs::path Folder;
  std::optional<testing_env::TEnvironmentGuard> Cache;
};

TEST_F(TSourceCache, TheFolderIsMadePrivateAndALinkInItsPlaceIsRefused) {
  EXPECT_EQ(SourceCacheFolder(), (Folder / "floorbench").string());
  EXPECT_EQ(fs::status(Folder / "floorbench").permissions(), fs::perms::owner_all);
  // Opened up by someone: closed again.
  fs::permissions(Folder / "floorbench", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read);
  SourceCacheFolder();
  EXPECT_EQ(fs::status(Folder / "floorbench").permissions(), fs::perms::owner_all);
  // A symbolic link where the folder should be: another's folder, perhaps.
  fs::remove_all(Folder / "floorbench");
  fs::create_directories(Folder / "elsewhere");
  fs::create_directory_symlink(Folder / "elsewhere", Folder / "floorbench");
  EXPECT_THROW(SourceCacheFolder(), ELoadError);
}

TEST_F(TSourceCache, ARelativeXdgCacheHomeIsIgnoredForHome) {
  testing_env::TEnvironmentGuard relative("XDG_CACHE_HOME", "relative/cache");
  testing_env::TEnvironmentGuard home("HOME", Folder.c_str());
  EXPECT_EQ(SourceCacheFolder(), (Folder / ".cache" / "floorbench").string());
}

// Two programs loading one new text at once (a watch and the window): each gets a whole object,
// the same one, and no temporary file is left.
TEST_F(TSourceCache, BuildsOfOneTextAtOnceEachGetTheWholeObject) {
  const fs::path source = Folder / "k.s";
  std::ofstream(source) << "        .text\n        .globl FloorDoubleK\nFloorDoubleK:\n        ret\n"
                           "        .section .note.GNU-stack,\"\",@progbits\n";
  std::vector<TBuiltSource> built(4);
  std::vector<std::thread> threads;
  for (auto& b : built) threads.emplace_back([&b, &source] { b = BuildKernelSource(source.string()); });
  for (auto& t : threads) t.join();
  for (const auto& b : built) {
    EXPECT_EQ(b.Object, built.front().Object);
    EXPECT_TRUE(b.Messages.empty()) << b.Messages;
  }
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(Folder / "floorbench")) {
    ++files;
    EXPECT_EQ(entry.path().extension(), ".so");
    EXPECT_NE(entry.path().filename().string()[0], '.') << "a temporary object was left";
  }
  EXPECT_EQ(files, 1u);
  EXPECT_FALSE(BuildKernelSource(source.string()).Built);
}

TEST(SourceBuild, OnlySourceNamesAreBuilt) {
  for (const char* name : {"k.S", "dir.d/k.s", "k.c"}) EXPECT_TRUE(IsKernelSource(name)) << name;
  for (const char* name : {"k.so", "k.S.so", "S", ".S", "k.cc", "k.sx"}) EXPECT_FALSE(IsKernelSource(name)) << name;
}

}  // namespace
