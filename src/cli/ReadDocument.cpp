// SPDX-License-Identifier: MIT
#include "cli/ReadDocument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/OptionValues.h"

namespace cli {

namespace {

[[noreturn]] void Refuse(const std::string& path, const std::string& why) { throw EUsageError(path + ": " + why); }

// Up to one byte past the cap, so that a longer input is seen to be longer.
std::string ReadCapped(int fd, const std::string& path) {
  std::string text;
  char buffer[65536];
  while (text.size() <= MaxDocumentBytes) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Refuse(path, std::string("cannot be read: ") + std::strerror(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (text.size() > MaxDocumentBytes) Refuse(path, "larger than " + std::to_string(MaxDocumentBytes >> 20) + " MiB");
  return text;
}

}  // namespace

nlohmann::json ReadUserDocument(const std::string& path) {
  std::string text;
  if (path == "-") {
    text = ReadCapped(STDIN_FILENO, "standard input");
  } else {
    // O_NONBLOCK: opening a FIFO without a writer returns at once, to be refused below.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) Refuse(path, std::string("cannot be read: ") + std::strerror(errno));
    struct stat info {};
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!regular) {
      close(fd);
      Refuse(path, "not a regular file");
    }
    try {
      text = ReadCapped(fd, path);
    } catch (...) {
      close(fd);
      throw;
    }
    close(fd);
  }
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) Refuse(path == "-" ? "standard input" : path, "not a JSON document");
  return document;
}

}  // namespace cli
