// SPDX-License-Identifier: MIT
#include "rtl/SafeSave.h"

#include <acl/libacl.h>
#include <dirent.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "rtl/Exceptions.h"

namespace {

using TResult = TSaveOutcome::TResult;

// How a save fails inside this file; RTLTrySaveFile turns it into its outcome.
struct TFailure {
  TResult Result;
  std::string Cause;
};

[[noreturn]] void Fail(TResult result, int error) { throw TFailure{result, std::strerror(error)}; }
[[noreturn]] void CannotCreate(int error) { Fail(TResult::CannotCreate, error); }

// A descriptor, closed when it goes out of scope.
class TFd {
 public:
  TFd() = default;
  explicit TFd(int fd) : FFd(fd) {}
  TFd(TFd&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
  TFd& operator=(TFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.FFd, -1));
    return *this;
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() { Reset(); }

  int Get() const { return FFd; }
  explicit operator bool() const { return FFd >= 0; }
  void Reset(int fd = -1) {
    if (FFd >= 0) ::close(FFd);
    FFd = fd;
  }
  // Closes it; false when the close reports an error (a network file system may report a failed write only here).
  bool Close() { return ::close(std::exchange(FFd, -1)) == 0; }

 private:
  int FFd = -1;
};

// --- finding the file: the path walked one name at a time ---

constexpr int MaxLinks = 40;  // as the kernel allows

std::deque<std::string> NamesOf(const std::string& path) {
  std::deque<std::string> names;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at) names.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// The kernel's protected-symlinks rule: in a sticky, world-writable folder (/tmp) a link is
// followed only by its owner, or when the folder's owner owns it too; anyone may plant one there.
bool MayFollow(const struct stat& folder, const struct stat& link) {
  if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

std::string LinkText(int link) {
  char text[PATH_MAX];
  const ssize_t length = ::readlinkat(link, "", text, sizeof text);
  if (length < 0) CannotCreate(errno);
  if (length == static_cast<ssize_t>(sizeof text)) CannotCreate(ENAMETOOLONG);
  if (length == 0) CannotCreate(ENOENT);
  return std::string(text, static_cast<std::size_t>(length));
}

// The folder that holds the file PATH names, as a descriptor, and the file's name in it.
struct TPlace {
  TFd Folder;
  std::string Name;
};

// Walks PATH as the kernel would, but one name at a time and never letting the kernel follow a
// link, so that each link on the way, in a folder or at the end, passes MayFollow first, whatever
// fs.protected_symlinks says. Holding each folder open, a folder renamed meanwhile cannot send a
// later step elsewhere.
TPlace Locate(const std::string& path) {
  // A trailing slash names a folder, which is never saved over.
  if (path.empty()) CannotCreate(ENOENT);
  if (path.back() == '/') CannotCreate(EISDIR);
  const auto root = [] {
    TFd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) CannotCreate(errno);
    return fd;
  };
  TFd folder = path.front() == '/' ? root() : TFd(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) CannotCreate(errno);
  std::deque<std::string> rest = NamesOf(path);
  if (rest.empty()) CannotCreate(EISDIR);  // "/"
  for (int links = 0;;) {
    std::string name = std::move(rest.front());
    rest.pop_front();
    TFd node(::openat(folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!node) {
      if (errno == ENOENT && rest.empty()) return {std::move(folder), std::move(name)};  // a new file
      CannotCreate(errno);
    }
    struct stat info;
    if (::fstat(node.Get(), &info) != 0) CannotCreate(errno);
    if (S_ISLNK(info.st_mode)) {
      struct stat folderInfo;
      if (++links > MaxLinks) CannotCreate(ELOOP);
      if (::fstat(folder.Get(), &folderInfo) != 0) CannotCreate(errno);
      if (!MayFollow(folderInfo, info)) CannotCreate(EACCES);  // what the kernel says under its rule
      const std::string target = LinkText(node.Get());
      // A link to "dir/" at the end, or to "/", names a folder.
      if (rest.empty() && target.back() == '/') CannotCreate(EISDIR);
      const std::deque<std::string> names = NamesOf(target);
      if (names.empty()) CannotCreate(EISDIR);
      rest.insert(rest.begin(), names.begin(), names.end());
      if (target.front() == '/') folder = root();
      continue;
    }
    if (rest.empty()) return {std::move(folder), std::move(name)};
    if (!S_ISDIR(info.st_mode)) CannotCreate(ENOTDIR);
    folder = std::move(node);
  }
}

// --- writing ---

// Writes BYTES at OFFSET; DONE counts what was written, also when it fails.
bool WriteAll(int fd, std::string_view bytes, off_t offset, std::size_t& done) {
  for (done = 0; done < bytes.size();) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  return WriteAll(fd, bytes, 0, done);
}

// The whole content of the regular file FD of SIZE bytes, or false when it cannot be read or is
// too large to hold in memory (no report is: that is some other file saved over by mistake).
bool ReadAll(int fd, off_t size, std::string& bytes) {
  constexpr off_t Largest = off_t{256} << 20;
  if (size > Largest) return false;
  try {
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void SyncFolder(int folder) {
  // Makes the new name itself durable; a folder that cannot be opened or synced still holds it.
  TFd fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.Get());
}

// Writes the bytes into the old file itself, so that every name of it, its owner, group, ACL and
// attributes stay. Space is claimed before the first byte is overwritten, and a write that fails
// part-way puts the old bytes back; a kill meanwhile leaves the file part new, part old.
void WriteInPlace(int fd, bool readable, const struct stat& old, std::string_view bytes) {
  std::string before;
  const bool restorable = readable && ReadAll(fd, old.st_size, before);
  const off_t size = static_cast<off_t>(bytes.size());
  if (size > old.st_size && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS)
    Fail(TResult::WriteFailed, errno);  // a full disk or a size limit, found before anything changed
  std::size_t written = 0;
  const bool complete = WriteAll(fd, bytes, 0, written);
  const bool truncated = complete && ::ftruncate(fd, size) == 0;
  if (truncated && ::fsync(fd) == 0) return;
  const int error = errno;
  if (restorable) {
    // Only what was overwritten is written back: past a size limit the rest cannot be, and is the old anyway.
    const std::size_t back = truncated ? before.size() : std::min(written, before.size());
    std::size_t done = 0;
    if (WriteAll(fd, std::string_view(before).substr(0, back), 0, done)) {
      [[maybe_unused]] const bool restored = ::ftruncate(fd, old.st_size) == 0 && ::fsync(fd) == 0;
    }
  }
  Fail(TResult::WriteFailed, error);
}

// --- the temporary file ---

// A named temporary file is removed again when SIGTERM, SIGHUP or SIGINT ends the program while
// it exists. One save at a time has one; the handler only unlinks it, puts the previous
// disposition back and raises the signal again.
namespace removal {

constexpr int Signals[] = {SIGTERM, SIGHUP, SIGINT};
std::mutex Lock;
volatile sig_atomic_t Armed = 0;
int Folder = -1;
char Name[NAME_MAX + 1];
struct sigaction Previous[std::size(Signals)];
bool Installed[std::size(Signals)];

extern "C" void OnSignal(int signal) {
  if (Armed) {
    ::unlinkat(Folder, Name, 0);
    Armed = 0;
  }
  for (std::size_t i = 0; i < std::size(Signals); ++i)
    if (Signals[i] == signal) ::sigaction(signal, &Previous[i], nullptr);
  ::raise(signal);  // delivered with the previous disposition once this handler returns
}

// The handlers while it lives, the three signals held back in this thread while the name is
// created or given up, so no signal falls between creating a name and arming its removal.
class TGuard {
 public:
  TGuard() : FLock(Lock) {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : Signals) sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < std::size(Signals); ++i) {
      ::sigaction(Signals[i], nullptr, &Previous[i]);
      // An ignored signal ends nothing; its disposition stays.
      Installed[i] = Previous[i].sa_handler != SIG_IGN && ::sigaction(Signals[i], &action, nullptr) == 0;
    }
  }
  ~TGuard() {
    Armed = 0;
    for (std::size_t i = 0; i < std::size(Signals); ++i)
      if (Installed[i]) ::sigaction(Signals[i], &Previous[i], nullptr);
  }
  TGuard(const TGuard&) = delete;
  TGuard& operator=(const TGuard&) = delete;

  static void Arm(int folder, const std::string& name) {
    Folder = folder;
    std::memcpy(Name, name.c_str(), name.size() + 1);
    Armed = 1;
  }
  static void Disarm() { Armed = 0; }

  // Runs STEP with the three signals held back in this thread.
  template <class TStep>
  static auto Held(TStep step) {
    sigset_t held;
    sigset_t before;
    sigemptyset(&held);
    for (int signal : Signals) sigaddset(&held, signal);
    ::pthread_sigmask(SIG_BLOCK, &held, &before);
    auto result = step();
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return result;
  }

 private:
  std::lock_guard<std::mutex> FLock;
};

}  // namespace removal

// ".report.txt.Xk3f9a": hidden, beside the target, the target's name cut to leave room.
std::string TemporaryName(const std::string& target) {
  static constexpr char Digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(::getpid() + i * 31);
  std::string name = "." + target.substr(0, NAME_MAX - 8) + ".";
  for (unsigned char r : random) name += Digits[r % (sizeof Digits - 1)];
  return name;
}

bool Unsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// A hidden name of TemporaryName(target)'s shape: "." + the (cut) target + "." + six letters.
bool IsTemporaryNameOf(std::string_view entry, const std::string& target) {
  const std::string prefix = "." + target.substr(0, NAME_MAX - 8) + ".";
  if (entry.size() != prefix.size() + 6 || !entry.starts_with(prefix)) return false;
  return std::all_of(entry.begin() + static_cast<long>(prefix.size()), entry.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// What a SIGKILL, a crash or a power cut left of an earlier save of TARGET: a hidden copy of
// ours, a minute old and more (a save's own lives for the write, a link for microseconds), is
// removed before the next save of that file. Others' files and other names are left alone.
void RemoveLeftTemporaries(int folder, const std::string& target) {
  constexpr time_t LeftAfterSeconds = 60;
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  std::vector<std::string> left;
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsTemporaryNameOf(entry->d_name, target)) continue;
    struct stat st;
    if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 && st.st_mtime + LeftAfterSeconds < now)
      left.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const std::string& name : left) ::unlinkat(folder, name.c_str(), 0);
}

// The new file, written before it has the target's name. Unnamed (O_TMPFILE) where the file
// system offers it: a kill at any moment then leaves nothing, since the file gets a name only
// when complete. Elsewhere a hidden name beside the target, removed on failure and on SIGTERM,
// SIGHUP and SIGINT.
class TTemporaryFile {
 public:
  // MODE: 0666 for a new file (less the umask, or as a default ACL says); 0600 while it is to
  // take on an old file's permissions, so that nobody opens it meanwhile.
  TTemporaryFile(int folder, const std::string& target, mode_t mode) : FFolder(folder) {
    static const bool procFds = ::access("/proc/self/fd", X_OK) == 0;  // what links an unnamed file in
    if (procFds) {
      FFd.Reset(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
      FError = errno;
      if (FFd || !Unsupported(FError)) return;
    }
    FRemoval.emplace();
    for (int tries = 0; tries < 100 && !FFd; ++tries) {
      FName = TemporaryName(target);
      FFd.Reset(removal::TGuard::Held([&] {
        const int fd = ::openat(folder, FName.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode);
        FError = errno;
        if (fd >= 0) removal::TGuard::Arm(folder, FName);
        return fd;
      }));
      if (!FFd && FError != EEXIST) break;
    }
    if (!FFd) FName.clear();
  }
  ~TTemporaryFile() {
    if (!FName.empty()) {
      ::unlinkat(FFolder, FName.c_str(), 0);
      removal::TGuard::Disarm();
    }
  }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  bool Created() const { return static_cast<bool>(FFd); }
  int Error() const { return FError; }  // why it was not created
  int Descriptor() const { return FFd.Get(); }

  // Writes the whole file and flushes it to the disk; false with errno set when that fails.
  bool Write(std::string_view bytes) {
    if (!WriteAll(FFd.Get(), bytes) || ::fsync(FFd.Get()) != 0) return false;
    return !FName.empty() ? FFd.Close() : true;  // an unnamed file is linked in through its descriptor
  }
  // A name for libattr's messages, which nobody reads.
  const char* Label() const { return FName.empty() ? "(unnamed)" : FName.c_str(); }

  // Gives it the name TARGET, replacing what has that name; false with errno set when refused.
  bool Rename(const std::string& target) {
    if (FName.empty()) return LinkUnnamed(target);
    return removal::TGuard::Held([&] {
      if (::renameat(FFolder, FName.c_str(), FFolder, target.c_str()) != 0) return false;
      FName.clear();
      removal::TGuard::Disarm();
      return true;
    });
  }

 private:
  bool Link(const std::string& name) const {
    const std::string self = "/proc/self/fd/" + std::to_string(FFd.Get());
    return ::linkat(AT_FDCWD, self.c_str(), FFolder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }

  // An unnamed file takes a free name in one step; an existing file is replaced by linking it
  // under a hidden name and renaming that over it: only a kill between the two leaves a name.
  bool LinkUnnamed(const std::string& target) {
    if (Link(target)) return true;
    if (errno != EEXIST) return false;
    FRemoval.emplace();
    int error = 0;
    for (int tries = 0; tries < 100; ++tries) {
      const std::string hidden = TemporaryName(target);
      const int outcome = removal::TGuard::Held([&] {
        if (!Link(hidden)) return errno == EEXIST ? 1 : -1;
        removal::TGuard::Arm(FFolder, hidden);
        const bool renamed = ::renameat(FFolder, hidden.c_str(), FFolder, target.c_str()) == 0;
        error = errno;
        if (!renamed) ::unlinkat(FFolder, hidden.c_str(), 0);
        removal::TGuard::Disarm();
        return renamed ? 0 : -2;
      });
      if (outcome == 0) return true;
      if (outcome == -1) return false;
      if (outcome == -2) {
        errno = error;
        return false;
      }
    }
    errno = EEXIST;
    return false;
  }

  int FFolder;
  TFd FFd;
  int FError = 0;
  std::string FName;                       // empty for an unnamed file, or once renamed
  std::optional<removal::TGuard> FRemoval;  // while a name exists
};

// libattr copies every attribute but those the system's list (/etc/xattr.conf) marks to skip;
// the POSIX ACLs are copied through libacl.
int CopiedAttribute(const char* name, struct error_context* context) {
  return attr_copy_action(name, context) != ATTR_ACTION_SKIP && std::strncmp(name, "system.posix_acl_", 17) != 0;
}

// Gives the new file TO what the old file FROM has besides its bytes; what cannot be given, or
// nothing: the reason to write in place instead.
const char* CarryOver(int from, const struct stat& old, const TTemporaryFile& temporary) {
  const int to = temporary.Descriptor();
  struct stat now;
  if (::fstat(to, &now) != 0) return "a new file cannot be made like it";
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
    const uid_t owner = now.st_uid != old.st_uid ? old.st_uid : static_cast<uid_t>(-1);
    const gid_t group = now.st_gid != old.st_gid ? old.st_gid : static_cast<gid_t>(-1);
    if (::fchown(to, owner, group) != 0)
      return now.st_uid != old.st_uid ? "a new file cannot keep its owner" : "a new file cannot keep its group";
  }
  if (::fchmod(to, old.st_mode & 07777) != 0) return "a new file cannot keep its permissions";
  // The old file's ACL, or none: a folder's default ACL must not add entries the old file lacked.
  const bool extended = acl_extended_fd(from) == 1;
  if (extended || acl_extended_fd(to) == 1) {
    acl_t acl = extended ? acl_get_fd(from) : acl_from_mode(old.st_mode);
    const bool copied = acl != nullptr && acl_set_fd(to, acl) == 0;
    if (acl) acl_free(acl);
    if (!copied) return "a new file cannot keep its access control list";
  }
  if (attr_copy_fd("(old)", from, temporary.Label(), to, CopiedAttribute, nullptr) != 0)
    return "a new file cannot keep its extended attributes";
  return nullptr;
}

std::string Names(nlink_t links) { return "it has " + std::to_string(links) + " hard links"; }

TSaveOutcome Save(const std::string& path, std::string_view bytes) {
  TSaveOutcome outcome;
  const TPlace place = Locate(path);
  const int folder = place.Folder.Get();
  const char* name = place.Name.c_str();
  RemoveLeftTemporaries(folder, place.Name);

  struct stat old;
  if (::fstatat(folder, name, &old, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) CannotCreate(errno);
    TTemporaryFile temporary(folder, place.Name, 0666);
    if (!temporary.Created()) CannotCreate(temporary.Error());
    if (!temporary.Write(bytes)) Fail(TResult::WriteFailed, errno);
    if (!temporary.Rename(place.Name)) CannotCreate(errno);
    SyncFolder(folder);
    return outcome;
  }

  // Looked at before it is opened, so a device is never opened; the open checks write access and,
  // without blocking, that a link or another node has not taken its place meanwhile.
  if (S_ISDIR(old.st_mode)) CannotCreate(EISDIR);
  if (!S_ISREG(old.st_mode)) throw TFailure{TResult::CannotCreate, "Not a regular file"};
  constexpr int Flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  TFd file(::openat(folder, name, O_RDWR | Flags));
  const bool readable = static_cast<bool>(file);
  if (!file && errno == EACCES) file.Reset(::openat(folder, name, O_WRONLY | Flags));
  if (!file) CannotCreate(errno);
  if (::fstat(file.Get(), &old) != 0) CannotCreate(errno);
  if (!S_ISREG(old.st_mode)) throw TFailure{TResult::CannotCreate, "Not a regular file"};

  const auto inPlace = [&](std::string reason) {
    WriteInPlace(file.Get(), readable, old, bytes);
    outcome.InPlaceReason = std::move(reason);
    return outcome;
  };
  if (old.st_nlink > 1) return inPlace(Names(old.st_nlink));
  TTemporaryFile temporary(folder, place.Name, 0600);
  if (!temporary.Created()) {
    if (temporary.Error() == EACCES || temporary.Error() == EPERM) return inPlace("its folder cannot be written");
    CannotCreate(temporary.Error());
  }
  if (const char* reason = CarryOver(file.Get(), old, temporary)) return inPlace(reason);
  if (!temporary.Write(bytes)) Fail(TResult::WriteFailed, errno);
  if (!temporary.Rename(place.Name)) {
    // A sticky folder lets only the file's or the folder's owner replace it.
    if (errno == EPERM || errno == EACCES) return inPlace("its folder does not let it be replaced");
    CannotCreate(errno);
  }
  SyncFolder(folder);
  return outcome;
}

}  // namespace

TSaveOutcome RTLTrySaveFile(const std::string& path, std::string_view bytes) {
  try {
    return Save(path, bytes);
  } catch (TFailure& failure) {
    TSaveOutcome outcome;
    outcome.Result = failure.Result;
    outcome.Cause = std::move(failure.Cause);
    return outcome;
  }
}

void RTLSaveFile(const std::string& path, std::string_view bytes) {
  switch (RTLTrySaveFile(path, bytes).Result) {
    case TResult::Saved:
      return;
    case TResult::CannotCreate:
      throw EFCreateError(msg::Format(msg::CannotCreateFile, path));
    case TResult::WriteFailed:
      throw EOutOfResources(msg::SaveStreamFailed);
  }
}
