// SPDX-License-Identifier: MIT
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
#include <sys/xattr.h>
#include <unistd.h>
#include <acl/libacl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/acl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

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
    EXPECT_EQ(std::system(("rm -rf '" + Folder + "'").c_str()), 0);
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

// A SIGKILL between the hidden link and the rename leaves a complete hidden copy: the next save of
// that file removes it once it is a minute old, and nothing else.
TEST_F(SafeSaveFile, TheNextSaveRemovesAHiddenCopyAKillLeft) {
  const auto plant = [&](const std::string& name, time_t age) {
    std::ofstream(PathOf(name)) << "left";
    const timespec times[2] = {{::time(nullptr) - age, 0}, {::time(nullptr) - age, 0}};
    ::utimensat(AT_FDCWD, PathOf(name).c_str(), times, 0);
  };
  plant(".report.txt.Xk3f9a", 120);   // left by a kill two minutes ago
  plant(".report.txt.Ab12Cd", 1);     // another save's, in progress
  plant(".report.txt.Xk3f9", 120);    // not of the shape
  plant(".other.txt.Xk3f9a", 120);    // another file's
  plant("report.txt.Xk3f9a", 120);    // not hidden
  RTLSaveFile(PathOf("report.txt"), "new");
  EXPECT_EQ(Entries(), (std::vector<std::string>{".other.txt.Xk3f9a", ".report.txt.Ab12Cd", ".report.txt.Xk3f9",
                                                 "report.txt", "report.txt.Xk3f9a"}));
  EXPECT_EQ(ReadFile(PathOf("report.txt")), "new");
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
// (A file that can be written in a folder that cannot is written in place: see below.)
TEST_F(SafeSaveFile, NoWriteAccessToTheFileOrToANewFilesFolderIsCannotCreateFile) {
  ASSERT_EQ(::chmod(Folder.c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(PathOf("closed").c_str(), 0777), 0);
  WriteFile(PathOf("read-only.txt"), "kept", 0444);
  ASSERT_EQ(::chmod(PathOf("closed").c_str(), 0555), 0);
  const int status = InChild([&] {
    // Root writes anywhere: save as an unprivileged user.
    if (::geteuid() == 0) {
      ASSERT_EQ(::setgid(65534), 0);
      ASSERT_EQ(::setuid(65534), 0);
    }
    for (const char* name : {"read-only.txt", "closed/new.txt"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(Outcome([&] { RTLSaveFile(PathOf(name), "new"); }), "EFCreateError: Cannot create file " + PathOf(name));
      const TSaveOutcome outcome = RTLTrySaveFile(PathOf(name), "new");
      EXPECT_EQ(outcome.Cause, std::strerror(EACCES));
    }
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(ReadFile(PathOf("read-only.txt")), "kept");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"closed", "read-only.txt"}));
  ::chmod(PathOf("closed").c_str(), 0755);
}

TEST_F(SafeSaveFile, EmptyBytesGiveAnEmptyFile) {
  WriteFile(PathOf("report.txt"), "old");
  RTLSaveFile(PathOf("report.txt"), "");
  EXPECT_EQ(ReadFile(PathOf("report.txt")), "");
}

}  // namespace

// --- what a rename would lose: ACLs, attributes, links, owner and group; links planted by others; kills ---

namespace {

constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;
constexpr gid_t Users = 100;

struct stat StatOf(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info;
}

std::string AclOf(const std::string& path) {
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (!acl) return std::string("<") + std::strerror(errno) + ">";
  char* text = acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE);
  std::string result = text ? text : "<none>";
  acl_free(text);
  acl_free(acl);
  return result;
}

void SetAcl(const std::string& path, const char* text, acl_type_t type = ACL_TYPE_ACCESS) {
  acl_t acl = acl_from_text(text);
  ASSERT_NE(acl, nullptr) << text;
  ASSERT_EQ(acl_set_file(path.c_str(), type, acl), 0) << path << ": " << std::strerror(errno);
  acl_free(acl);
}

std::string AttributeOf(const std::string& path, const char* name) {
  char value[256];
  const ssize_t length = ::getxattr(path.c_str(), name, value, sizeof value);
  return length < 0 ? std::string("<") + std::strerror(errno) + ">" : std::string(value, static_cast<std::size_t>(length));
}

// The body as the unprivileged user nobody (group nogroup, and USERS as a further group when asked).
void AsNobody(const std::function<void()>& body, bool alsoUsers = false) {
  const gid_t groups[] = {NoGroup, Users};
  ASSERT_EQ(::setgroups(alsoUsers ? 2 : 1, groups), 0);
  ASSERT_EQ(::setgid(NoGroup), 0);
  ASSERT_EQ(::setuid(Nobody), 0);
  body();
}

class SafeSaveKeeps : public SafeSaveFile {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as other users";
    SafeSaveFile::SetUp();
    ASSERT_EQ(::chmod(Folder.c_str(), 0755), 0);
  }
  // Runs the body in a child as nobody and expects it to end well.
  void InChildAsNobody(const std::function<void()>& body, bool alsoUsers = false) {
    const int status = InChild([&] { AsNobody(body, alsoUsers); });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
};

// A rename left "rw-rw----" without the ACL: the owning group gained access, nobody lost it.
TEST_F(SafeSaveKeeps, TheAclAndTheExtendedAttributesOfAReplacedFile) {
  const std::string file = PathOf("report.txt");
  WriteFile(file, "old", 0660);
  SetAcl(file, "u::rw-,u:nobody:rw-,g::---,m::rw-,o::---");
  ASSERT_EQ(::setxattr(file.c_str(), "user.note", "checked by hand", 15, 0), 0) << std::strerror(errno);
  const std::string acl = AclOf(file);
  ASSERT_EQ(acl, "u::rw-,u:nobody:rw-,g::---,m::rw-,o::---");
  const ino_t before = StatOf(file).st_ino;

  const TSaveOutcome outcome = RTLTrySaveFile(file, "new");
  EXPECT_EQ(outcome.Result, TSaveOutcome::TResult::Saved);
  EXPECT_EQ(outcome.InPlaceReason, "") << "replaced, not written in place";
  EXPECT_NE(StatOf(file).st_ino, before);
  EXPECT_EQ(ReadFile(file), "new");
  EXPECT_EQ(AclOf(file), acl);
  EXPECT_EQ(StatOf(file).st_mode & 07777, 0660u);
  EXPECT_EQ(AttributeOf(file, "user.note"), "checked by hand");
  EXPECT_EQ(Entries(), std::vector<std::string>{"report.txt"});
  InChildAsNobody([&] { EXPECT_EQ(ReadFile(file), "new") << "nobody keeps its access"; });
}

// A folder's default ACL gave a replaced file entries the old one never had; a new file takes it on.
TEST_F(SafeSaveKeeps, AFoldersDefaultAclOnlyForNewFiles) {
  ASSERT_EQ(::mkdir(PathOf("shared").c_str(), 0755), 0);
  SetAcl(PathOf("shared"), "u::rwx,u:nobody:rwx,g::r-x,m::rwx,o::r-x", ACL_TYPE_DEFAULT);
  WriteFile(PathOf("shared/old.txt"), "old", 0640);
  SetAcl(PathOf("shared/old.txt"), "u::rw-,g::r--,o::---");  // the inherited entries taken away
  RTLSaveFile(PathOf("shared/old.txt"), "new");
  EXPECT_EQ(AclOf(PathOf("shared/old.txt")), "u::rw-,g::r--,o::---");
  EXPECT_EQ(StatOf(PathOf("shared/old.txt")).st_mode & 07777, 0640u);
  RTLSaveFile(PathOf("shared/new.txt"), "new");
  EXPECT_EQ(AclOf(PathOf("shared/new.txt")), "u::rw-,u:nobody:rwx,g::r-x,m::rw-,o::r--");
}

TEST_F(SafeSaveKeeps, TheOwnerAndTheGroupOfAReplacedFile) {
  ASSERT_EQ(::chmod(Folder.c_str(), 0777), 0);
  // Root saving nobody's file leaves it nobody's.
  WriteFile(PathOf("nobodys.txt"), "old", 0640);
  ASSERT_EQ(::chown(PathOf("nobodys.txt").c_str(), Nobody, NoGroup), 0);
  RTLSaveFile(PathOf("nobodys.txt"), "new");
  EXPECT_EQ(StatOf(PathOf("nobodys.txt")).st_uid, Nobody);
  EXPECT_EQ(StatOf(PathOf("nobodys.txt")).st_gid, NoGroup);
  // A user keeps a group of theirs that is not their first.
  WriteFile(PathOf("users.txt"), "old", 0660);
  ASSERT_EQ(::chown(PathOf("users.txt").c_str(), Nobody, Users), 0);
  const ino_t before = StatOf(PathOf("users.txt")).st_ino;
  InChildAsNobody(
      [&] {
        const TSaveOutcome outcome = RTLTrySaveFile(PathOf("users.txt"), "new");
        EXPECT_EQ(outcome.Result, TSaveOutcome::TResult::Saved);
        EXPECT_EQ(outcome.InPlaceReason, "");
      },
      true);
  EXPECT_NE(StatOf(PathOf("users.txt")).st_ino, before) << "replaced";
  EXPECT_EQ(StatOf(PathOf("users.txt")).st_gid, Users);
  EXPECT_EQ(ReadFile(PathOf("users.txt")), "new");
}

// Where a rename would change more than the bytes, or cannot be done, the old file takes them.
struct TInPlaceCase {
  const char* Name;
  std::function<void()> Prepare;  // makes dir/report.txt
  bool AsNobody;
  const char* Reason;
};

TEST_F(SafeSaveKeeps, WhatARenameWouldChangeIsWrittenInPlace) {
  const auto make = [&](mode_t folderMode, uid_t owner, gid_t group, mode_t fileMode) {
    ASSERT_EQ(::mkdir(PathOf("dir").c_str(), 0755), 0);
    WriteFile(PathOf("dir/report.txt"), "old old old", fileMode);
    ASSERT_EQ(::chown(PathOf("dir/report.txt").c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(PathOf("dir").c_str(), folderMode), 0);
  };
  const TInPlaceCase cases[] = {
      {"a second name: each name must see the new report",
       [&] {
         make(0755, 0, 0, 0644);
         ASSERT_EQ(::link(PathOf("dir/report.txt").c_str(), PathOf("dir/other-name.txt").c_str()), 0);
       },
       false, "it has 2 hard links"},
      {"a folder the user cannot write", [&] { make(0555, 0, 0, 0666); }, true,
       "its folder cannot be written"},
      {"another user's file: a rename made it the saver's", [&] { make(0777, 0, 0, 0666); },
       true, "a new file cannot keep its owner"},
      {"a group the user is not in: a rename gave it the user's",
       [&] { make(0777, Nobody, 0, 0660); }, true, "a new file cannot keep its group"},
      {"another user's file in a sticky folder", [&] { make(01777, 0, 0, 0666); }, true,
       "a new file cannot keep its owner"},
  };
  for (const TInPlaceCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(std::system(("rm -rf '" + PathOf("dir") + "'").c_str()), 0);
    c.Prepare();
    const std::vector<std::string> names = [&] {
      std::vector<std::string> found;
      for (const auto& entry : fs::directory_iterator(PathOf("dir"))) found.push_back(entry.path().string());
      return found;
    }();
    const struct stat before = StatOf(PathOf("dir/report.txt"));
    const auto save = [&] {
      const TSaveOutcome outcome = RTLTrySaveFile(PathOf("dir/report.txt"), "new");
      EXPECT_EQ(outcome.Result, TSaveOutcome::TResult::Saved) << outcome.Cause;
      EXPECT_EQ(outcome.InPlaceReason, c.Reason);
    };
    if (c.AsNobody)
      InChildAsNobody(save);
    else
      save();
    const struct stat after = StatOf(PathOf("dir/report.txt"));
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file";
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    for (const std::string& name : names) EXPECT_EQ(ReadFile(name), "new") << name;
    ::chmod(PathOf("dir").c_str(), 0755);
    EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(PathOf("dir")), fs::directory_iterator())),
              names.size())
        << "nothing left beside it";
  }
}

// A write that fails part-way into the old file puts the old bytes back: no name loses the old report.
TEST_F(SafeSaveKeeps, AFailedWriteInPlaceLeavesTheOldReportUnderEveryName) {
  const std::string old(10000, 'o');
  const auto prepare = [&] {
    WriteFile(PathOf("report.txt"), old);
    ASSERT_EQ(::link(PathOf("report.txt").c_str(), PathOf("other-name.txt").c_str()), 0);
  };
  {
    SCOPED_TRACE("a size limit within the old file: the first 4096 bytes were overwritten");
    prepare();
    const int status = InChild([&] {
      const rlimit limit{4096, 4096};
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
      const TSaveOutcome outcome = RTLTrySaveFile(PathOf("report.txt"), std::string(8000, 'n'));
      EXPECT_EQ(outcome.Result, TSaveOutcome::TResult::WriteFailed);
      EXPECT_EQ(outcome.Cause, std::strerror(EFBIG));
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(ReadFile(PathOf("report.txt")) == old);
    EXPECT_TRUE(ReadFile(PathOf("other-name.txt")) == old);
  }
  {
    SCOPED_TRACE("a full disk: the space is claimed before anything is overwritten");
    ASSERT_EQ(std::system(("rm -f '" + Folder + "'/*").c_str()), 0);
    if (!MountSmallTmpfs()) GTEST_SKIP() << "mounting a small tmpfs is not permitted here";
    prepare();
    const TSaveOutcome outcome = RTLTrySaveFile(PathOf("report.txt"), std::string(100 * 1024, 'n'));
    EXPECT_EQ(outcome.Result, TSaveOutcome::TResult::WriteFailed);
    EXPECT_EQ(outcome.Cause, std::strerror(ENOSPC));
    EXPECT_TRUE(ReadFile(PathOf("report.txt")) == old);
    EXPECT_TRUE(ReadFile(PathOf("other-name.txt")) == old);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"other-name.txt", "report.txt"}));
  }
}

// Another user's link in a sticky, world-writable folder made a save by root replace the file it
// named; the kernel's rule against that holds only when fs.protected_symlinks is set.
TEST_F(SafeSaveKeeps, ALinkPlantedByAnotherUserInAStickyFolderIsNotFollowed) {
  WriteFile(PathOf("precious.txt"), "precious");
  for (const auto& [name, mode, owner] : {std::tuple{"sticky", 01777, uid_t{0}}, std::tuple{"nobodys-sticky", 01777, Nobody},
                                          std::tuple{"open", 0777, uid_t{0}}, std::tuple{"real", 0755, uid_t{0}}}) {
    ASSERT_EQ(::mkdir(PathOf(name).c_str(), 0755), 0);
    ASSERT_EQ(::chown(PathOf(name).c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(PathOf(name).c_str(), static_cast<mode_t>(mode)), 0);
  }
  InChildAsNobody([&] {
    for (const char* folder : {"sticky", "nobodys-sticky", "open"})
      ASSERT_EQ(::symlink("../precious.txt", PathOf(std::string(folder) + "/planted.txt").c_str()), 0);
    ASSERT_EQ(::symlink("../real", PathOf("sticky/planted-folder").c_str()), 0);
  });
  ASSERT_EQ(::symlink("../precious.txt", PathOf("sticky/roots.txt").c_str()), 0);
  ASSERT_EQ(::symlink("sticky/planted.txt", PathOf("chain.txt").c_str()), 0);
  ASSERT_EQ(StatOf(PathOf("sticky/planted.txt")).st_uid, Nobody);

  const struct {
    const char* Path;
    const char* Changed;  // the file that must hold the bytes afterwards, or nothing: refused
  } cases[] = {
      {"sticky/planted.txt", nullptr},
      {"chain.txt", nullptr},  // a link of root's that leads to it
      {"sticky/planted-folder/report.txt", nullptr},
      {"sticky/roots.txt", "precious.txt"},           // the user's own link
      {"nobodys-sticky/planted.txt", "precious.txt"},  // the folder's owner's link
      {"open/planted.txt", "precious.txt"},            // a folder that is not sticky
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    WriteFile(PathOf("precious.txt"), "precious");
    const TSaveOutcome outcome = RTLTrySaveFile(PathOf(c.Path), "new");
    if (c.Changed) {
      EXPECT_EQ(outcome.Result, TSaveOutcome::TResult::Saved) << outcome.Cause;
      EXPECT_EQ(ReadFile(PathOf(c.Changed)), "new");
    } else {
      EXPECT_EQ(Outcome([&] { RTLSaveFile(PathOf(c.Path), "new"); }), "EFCreateError: Cannot create file " + PathOf(c.Path));
      EXPECT_EQ(outcome.Cause, std::strerror(EACCES));
      EXPECT_EQ(ReadFile(PathOf("precious.txt")), "precious");
      EXPECT_EQ(Entries(), (std::vector<std::string>{"chain.txt", "nobodys-sticky", "open", "precious.txt", "real",
                                                     "sticky"}));
      EXPECT_TRUE(fs::is_empty(PathOf("real")));
    }
    EXPECT_TRUE(S_ISLNK(StatOf(PathOf("sticky/planted.txt")).st_mode));
  }
}

// --- kills during a save ---

// From here on this process's file systems offer no O_TMPFILE, as some do not (EOPNOTSUPP).
void RefuseUnnamedTemporaries() {
  constexpr unsigned TmpFileBit = O_TMPFILE & ~O_DIRECTORY;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),  // the flags' low half
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, TmpFileBit),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TmpFileBit, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  ASSERT_EQ(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
  ASSERT_EQ(::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program), 0);
}

// The child's temporary file: an unnamed one open in FOLDER ("/folder/#123 (deleted)"), or a
// named one beside the report.
bool HasTemporary(pid_t child, const std::string& folder, bool named) {
  if (named) {
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().rfind(".report.txt.", 0) == 0) return true;
    return false;
  }
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (target.rfind(folder + "/#", 0) == 0 && target.find(" (deleted)") != std::string::npos) return true;
  }
  return false;
}

class SafeSaveKilled : public SafeSaveFile {
 protected:
  // Saves two large reports in turn in a child until SIGNAL ends it while a temporary file exists.
  void KillDuringAWrite(int signal, bool named) {
    const std::string file = PathOf("report.txt");
    const std::string reports[] = {std::string(24 << 20, 'a'), std::string(24 << 20, 'b')};
    WriteFile(file, "old");
    const pid_t child = ::fork();
    if (child == 0) {
      if (named) RefuseUnnamedTemporaries();
      for (int i = 0;; ++i) RTLSaveFile(file, reports[i % 2]);
    }
    bool seen = false;
    for (int wait = 0; wait < 20000 && !(seen = HasTemporary(child, Folder, named)); ++wait) ::usleep(500);
    ::kill(child, signal);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(seen) << "no temporary file seen";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    EXPECT_EQ(Entries(), std::vector<std::string>{"report.txt"}) << "no temporary file left";
    const std::string content = ReadFile(file);
    EXPECT_TRUE(content == "old" || content == reports[0] || content == reports[1]) << content.size() << " bytes";
  }
};

// A SIGKILL during a 12 MB write left two hidden temporaries, a SIGTERM one in 40 runs.
TEST_F(SafeSaveKilled, AtAnyMomentOfTheWriteLeavesNoTemporaryFile) {
  for (int signal : {SIGKILL, SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    KillDuringAWrite(signal, false);
  }
}

TEST_F(SafeSaveKilled, WithoutUnnamedFilesTheTemporaryIsRemovedOnTermHangUpAndInterrupt) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    KillDuringAWrite(signal, true);
  }
}

// The named temporary's way keeps what the unnamed one keeps.
TEST_F(SafeSaveKilled, WithoutUnnamedFilesASaveStillKeepsTheFileAndLeavesNothing) {
  WriteFile(PathOf("acl.txt"), "old", 0640);
  SetAcl(PathOf("acl.txt"), "u::rw-,u:nobody:r--,g::---,m::r--,o::---");
  ASSERT_EQ(::setxattr(PathOf("acl.txt").c_str(), "user.note", "kept", 4, 0), 0);
  WriteFile(PathOf("limited.txt"), "old");
  const int status = InChild([&] {
    RefuseUnnamedTemporaries();
    ::umask(022);
    EXPECT_EQ(Outcome([&] { RTLSaveFile(PathOf("new.txt"), "new"); }), "saved");
    EXPECT_EQ(Outcome([&] { RTLSaveFile(PathOf("acl.txt"), "new"); }), "saved");
    const rlimit limit{16, 16};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_EQ(Outcome([&] { RTLSaveFile(PathOf("limited.txt"), std::string(100, 'n')); }),
              "EOutOfResources: Failed to Save Stream");
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(ReadFile(PathOf("new.txt")), "new");
  EXPECT_EQ(StatOf(PathOf("new.txt")).st_mode & 07777, 0644u);
  EXPECT_EQ(ReadFile(PathOf("acl.txt")), "new");
  EXPECT_EQ(AclOf(PathOf("acl.txt")), "u::rw-,u:nobody:r--,g::---,m::r--,o::---");
  EXPECT_EQ(AttributeOf(PathOf("acl.txt"), "user.note"), "kept");
  EXPECT_EQ(ReadFile(PathOf("limited.txt")), "old");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"acl.txt", "limited.txt", "new.txt"}));
}

}  // namespace
