// Saving a file whole: the new bytes or the old file, never half of either, and no temporary left.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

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

// --- links, nodes that are not files, a full disk, a size limit, access rights ---

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<no file>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode;
}

// What the save must raise, as text: "EFCreateError: Cannot create file ..." and so on.
std::string Outcome(const std::function<void()>& save) {
  try {
    save();
    return "saved";
  } catch (const EFCreateError& e) {
    return "EFCreateError: " + e.Message();
  } catch (const EOutOfResources& e) {
    return "EOutOfResources: " + e.Message();
  } catch (const Exception& e) {
    return "other: " + e.Message();
  }
}

// Runs the body in a forked child and gives its wait status; the body's own exit code, or 0 when it returns.
int InChild(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

class SafeSaveFile : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/floorbench-safesave-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    Folder = name;
  }
  void TearDown() override {
    if (Mounted) ::umount(Folder.c_str());
    std::system(("rm -rf '" + Folder + "'").c_str());
  }

  std::string PathOf(const std::string& name) const { return Folder + "/" + name; }
  // The folder's entries in name order: a temporary file left behind shows here.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(Folder.c_str())) {
      while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
      ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // A small file system of its own, so a save can fill it.
  bool MountSmallTmpfs() {
    Mounted = ::mount("tmpfs", Folder.c_str(), "tmpfs", 0, "size=64k") == 0;
    return Mounted;
  }

  std::string Folder;
  bool Mounted = false;
};

TEST_F(SafeSaveFile, NewFileHoldsTheBytesWithTheUmaskModeAndNothingElseIsLeft) {
  const mode_t mask = ::umask(022);
  const std::string bytes("L1\r\nL2\t\0\xFF\r\n", 11);
  RTLSaveFile(PathOf("report.txt"), bytes);
  ::umask(mask);
  EXPECT_EQ(ReadFile(PathOf("report.txt")), bytes) << "exactly the bytes, a zero too";
  EXPECT_EQ(ModeOf(PathOf("report.txt")) & 07777, 0644u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"report.txt"});
}

TEST_F(SafeSaveFile, ReplacingAFileKeepsItsPermissionsAndReplacesAllOfIt) {
  WriteFile(PathOf("report.txt"), std::string(5000, 'x'), 0640);
  RTLSaveFile(PathOf("report.txt"), "short\r\n");
  EXPECT_EQ(ReadFile(PathOf("report.txt")), "short\r\n");
  EXPECT_EQ(ModeOf(PathOf("report.txt")) & 07777, 0640u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"report.txt"});
}

TEST_F(SafeSaveFile, ASymbolicLinkStaysAndItsTargetGetsTheBytes) {
  ASSERT_EQ(::mkdir(PathOf("real").c_str(), 0755), 0);
  WriteFile(PathOf("real/report.txt"), "old", 0600);
  ASSERT_EQ(::symlink("real/report.txt", PathOf("link.txt").c_str()), 0);   // relative to the link's folder
  ASSERT_EQ(::symlink(PathOf("link.txt").c_str(), PathOf("chain.txt").c_str()), 0);  // a link to a link
  ASSERT_EQ(::symlink("real/new.txt", PathOf("dangling.txt").c_str()), 0);

  RTLSaveFile(PathOf("chain.txt"), "through two links");
  RTLSaveFile(PathOf("dangling.txt"), "a new target");

  EXPECT_TRUE(S_ISLNK(ModeOf(PathOf("chain.txt"))));
  EXPECT_TRUE(S_ISLNK(ModeOf(PathOf("link.txt"))));
  EXPECT_TRUE(S_ISLNK(ModeOf(PathOf("dangling.txt"))));
  EXPECT_EQ(ReadFile(PathOf("real/report.txt")), "through two links");
  EXPECT_EQ(ModeOf(PathOf("real/report.txt")) & 07777, 0600u);
  EXPECT_EQ(ReadFile(PathOf("real/new.txt")), "a new target");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"chain.txt", "dangling.txt", "link.txt", "real"}));
}

// A FIFO without a reader blocked the open for good; the others would be replaced by a plain file.
TEST_F(SafeSaveFile, WhatIsNotARegularFileIsRefusedWithoutBlockingAndStaysAsItWas) {
  ASSERT_EQ(::mkfifo(PathOf("fifo").c_str(), 0666), 0);
  ASSERT_EQ(::mkdir(PathOf("folder").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("loop", PathOf("loop").c_str()), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, PathOf("socket").c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::vector<std::string> nodes = {"fifo", "folder", "loop", "socket"};
  // A character device of our own (the null device's numbers), where creating one is permitted.
  if (::mknod(PathOf("device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) nodes.push_back("device");
  const std::vector<std::string> before = Entries();

  for (const std::string& node : nodes) {
    SCOPED_TRACE(node);
    const mode_t type = ModeOf(PathOf(node)) & S_IFMT;
    EXPECT_EQ(Outcome([&] { RTLSaveFile(PathOf(node), "report"); }),
              "EFCreateError: Cannot create file " + PathOf(node));
    EXPECT_EQ(ModeOf(PathOf(node)) & S_IFMT, type);
  }
  EXPECT_EQ(Entries(), before);
  ::close(listener);
}

// A full disk turned a good report into a partial one ending mid-line.
TEST_F(SafeSaveFile, FullDiskIsAWriteErrorAndLeavesTheOldFileAndNoTemporary) {
  if (!MountSmallTmpfs()) GTEST_SKIP() << "mounting a small tmpfs is not permitted here (" << std::strerror(errno) << ")";
  const std::string old(40 * 1024, 'o');
  WriteFile(PathOf("report.txt"), old);
  EXPECT_EQ(Outcome([&] { RTLSaveFile(PathOf("report.txt"), std::string(60 * 1024, 'n')); }),
            "EOutOfResources: Failed to Save Stream");
  EXPECT_EQ(ReadFile(PathOf("report.txt")), old);
  EXPECT_EQ(Entries(), std::vector<std::string>{"report.txt"});
  // What fits is still saved in full.
  RTLSaveFile(PathOf("report.txt"), std::string(10 * 1024, 'n'));
  EXPECT_EQ(ReadFile(PathOf("report.txt")), std::string(10 * 1024, 'n'));
}

// Under a file-size limit the process was killed by SIGXFSZ with the file left truncated.
TEST_F(SafeSaveFile, FileSizeLimitIsAWriteErrorAndLeavesTheOldFile) {
  WriteFile(PathOf("report.txt"), "old report\r\n");
  const int status = InChild([&] {
    const rlimit limit{4096, 4096};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_EQ(Outcome([&] { RTLSaveFile(PathOf("report.txt"), std::string(10000, 'n')); }),
              "EOutOfResources: Failed to Save Stream");
    EXPECT_EQ(Outcome([&] { RTLSaveFile(PathOf("small.txt"), "fits"); }), "saved");
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(PathOf("report.txt")), "old report\r\n");
  EXPECT_EQ(ReadFile(PathOf("small.txt")), "fits");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"report.txt", "small.txt"}));
}

// Without write access the old way failed at the open; replacing by rename must not get round it.
TEST_F(SafeSaveFile, NoWriteAccessToTheFileOrItsFolderIsCannotCreateFile) {
  ASSERT_EQ(::chmod(Folder.c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(PathOf("closed").c_str(), 0777), 0);
  WriteFile(PathOf("read-only.txt"), "kept", 0444);
  WriteFile(PathOf("closed/writable.txt"), "kept too", 0666);
  ASSERT_EQ(::chmod(PathOf("closed").c_str(), 0555), 0);
  const int status = InChild([&] {
    // Root writes anywhere: save as an unprivileged user.
    if (::geteuid() == 0) {
      ASSERT_EQ(::setgid(65534), 0);
      ASSERT_EQ(::setuid(65534), 0);
    }
    for (const char* name : {"read-only.txt", "closed/writable.txt", "closed/new.txt"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(Outcome([&] { RTLSaveFile(PathOf(name), "new"); }), "EFCreateError: Cannot create file " + PathOf(name));
    }
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(ReadFile(PathOf("read-only.txt")), "kept");
  EXPECT_EQ(ReadFile(PathOf("closed/writable.txt")), "kept too");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"closed", "read-only.txt"}));
  ::chmod(PathOf("closed").c_str(), 0755);
}

TEST_F(SafeSaveFile, EmptyBytesGiveAnEmptyFile) {
  WriteFile(PathOf("report.txt"), "old");
  RTLSaveFile(PathOf("report.txt"), "");
  EXPECT_EQ(ReadFile(PathOf("report.txt")), "");
}

}  // namespace
