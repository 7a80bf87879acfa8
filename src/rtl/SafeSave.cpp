#include "rtl/SafeSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "rtl/Exceptions.h"

namespace {

bool WriteAll(int fd, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The permissions a plain creat() would give: 0666 less the umask.
mode_t CreationMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

void RTLSaveFile(const std::string& path, std::string_view bytes) {
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) throw EFCreateError(msg::Format(msg::CannotCreateFile, path));
  bool saved = ::fchmod(fd, CreationMode()) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
  saved = ::close(fd) == 0 && saved;
  if (saved && ::rename(temporary.c_str(), path.c_str()) == 0) return;
  const int reason = errno;
  ::unlink(temporary.c_str());
  // A path that names a folder, or a folder we may not write, is a file we cannot create.
  if (reason == EISDIR || reason == EACCES || reason == EPERM || reason == ENOTDIR)
    throw EFCreateError(msg::Format(msg::CannotCreateFile, path));
  throw EOutOfResources(msg::SaveStreamFailed);
}
