#include "rtl/SafeSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "rtl/Exceptions.h"

namespace {

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a chain of symbolic links ends in (which need not exist yet), or nothing for a loop.
std::optional<std::string> FinalTarget(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (length < 0 || length == static_cast<ssize_t>(sizeof buffer)) return std::nullopt;
    std::string link(buffer, static_cast<std::size_t>(length));
    path = link.front() == '/' ? link : FolderOf(path) + "/" + link;
  }
  return std::nullopt;
}

mode_t NewFileMode() {
  // The kernel shows the umask without changing it; setting it to read it back would race with
  // another thread that creates a file meanwhile, so that is only the fallback.
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[128];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return 0666 & ~static_cast<mode_t>(mask);
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

bool WriteAll(int fd, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A temporary file that is removed again unless it was renamed into place.
class TTemporaryFile {
 public:
  explicit TTemporaryFile(const std::string& target)
      : FName(FolderOf(target) + "/." + BaseNameOf(target) + ".XXXXXX"), FFd(::mkostemp(FName.data(), O_CLOEXEC)),
        FExists(FFd >= 0) {}
  ~TTemporaryFile() {
    if (FFd >= 0) ::close(FFd);
    if (FExists) ::unlink(FName.c_str());
  }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  bool Created() const { return FExists; }
  // Closes the descriptor; false when the close reports an error (a full disk may only show here).
  bool Close() {
    const int fd = FFd;
    FFd = -1;
    return ::close(fd) == 0;
  }
  bool RenameTo(const std::string& target) {
    if (::rename(FName.c_str(), target.c_str()) != 0) return false;
    FExists = false;
    return true;
  }

  int Descriptor() const { return FFd; }

 private:
  std::string FName;
  int FFd;
  bool FExists;
};

void SyncFolder(const std::string& folder) {
  // Makes the rename itself durable; a folder that cannot be synced still holds the new file.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void RTLSaveFile(const std::string& path, std::string_view bytes) {
  const auto cannotCreate = [&] { return EFCreateError(msg::Format(msg::CannotCreateFile, path)); };
  const std::optional<std::string> target = FinalTarget(path);
  if (!target || path.empty()) throw cannotCreate();

  mode_t mode = NewFileMode();
  std::optional<struct stat> existing;
  struct stat info;
  if (::stat(target->c_str(), &info) == 0) {
    // Looked at before it is opened, so a device is never opened; the open below checks write access
    // and, without blocking, that it is still a regular file.
    if (!S_ISREG(info.st_mode)) throw cannotCreate();
    const int fd = ::open(target->c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw cannotCreate();
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!regular) throw cannotCreate();
    existing = info;
    mode = info.st_mode & 07777;
  } else if (errno != ENOENT) {
    throw cannotCreate();
  }

  TTemporaryFile temporary(*target);
  if (!temporary.Created()) throw cannotCreate();
  if (existing && ::geteuid() == 0) {
    // Root saving someone else's file leaves it theirs; where that is refused it stays root's.
    [[maybe_unused]] const int ignored = ::fchown(temporary.Descriptor(), existing->st_uid, existing->st_gid);
  }
  if (::fchmod(temporary.Descriptor(), mode) != 0) throw cannotCreate();
  const bool written = WriteAll(temporary.Descriptor(), bytes) && ::fsync(temporary.Descriptor()) == 0;
  if (!temporary.Close() || !written) throw EOutOfResources(msg::SaveStreamFailed);
  if (!temporary.RenameTo(*target)) throw cannotCreate();
  SyncFolder(FolderOf(*target));
}
