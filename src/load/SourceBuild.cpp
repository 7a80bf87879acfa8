// SPDX-License-Identifier: MIT
#include "load/SourceBuild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns a kernel's source text into a shared object by running cc, and keeps the result in a
// per-user cache folder. BuildKernelSource reads the text once, hashes it with everything else
// that shapes the build into a file name, and returns at once when that file exists. Otherwise
// RunCompiler feeds the same text to cc and collects its messages, and the finished object is
// renamed into place. The cache folder is the state that builds share, across threads and
// processes alike. OpenBuiltSource adds a descriptor on the object, and MessageLines picks line
// numbers out of the renamed messages.
extern char** environ;

namespace {

[[noreturn]] void Fail(const std::string& file, const std::string& what) { throw ELoadError(file + ": " + what); }

constexpr std::size_t MaxSourceBytes = std::size_t{4} << 20;    // far beyond ten instructions
constexpr std::size_t MaxMessageBytes = std::size_t{64} << 10;  // the rest is cut
constexpr int BuildTimeoutMs = 60000;
// Part of every cache key: a change to how sources are built gives new objects.
constexpr const char* BuildRecipe = "floorbench source build 1";

// The name must be longer than the tail, so a bare ".c" does not count as ending in ".c".
bool EndsWith(const std::string& s, const char* tail) {
  const std::size_t n = std::strlen(tail);
  return s.size() > n && s.compare(s.size() - n, n, tail) == 0;
}

// stat follows symbolic links, so a link to a regular file counts; any failure reads as false.
bool IsFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Gives "." for "k.S", "/" for "/k.S" and "a" for "a/k.S". The root case is apart because the text
// before its slash is empty.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ProgramFolder() {
  char buffer[4096];
  // readlink writes no terminating zero, so the string is built from the returned length. An empty
  // result on failure sends KernelHeaderFolder on to its next place.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return FolderOf(std::string(buffer, static_cast<std::size_t>(n)));
}

std::string ReadSource(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the fstat below then
  // refuses it. The check is on the open descriptor, so it concerns the very file that is read.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) Fail(path, errno == ENOENT || errno == ENOTDIR ? "not found" : std::strerror(errno));
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    Fail(path, "not a regular file");
  }
  std::string text;
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may change errno.
      const int error = errno;
      close(fd);
      Fail(path, std::strerror(error));
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    // Checked as the text grows rather than from the file's size, so a file that is still being
    // written is stopped too. Exactly 4 MiB passes.
    if (text.size() > MaxSourceBytes) {
      close(fd);
      Fail(path, "larger than 4 MiB, too large for a kernel's source");
    }
  }
  close(fd);
  return text;
}

// An unreadable file counts as empty here, so a missing header changes the cache key instead of
// ending the build.
std::string ReadWhole(const std::string& path) {
  try {
    return ReadSource(path);
  } catch (const ELoadError&) {
    return {};
  }
}

// The compiler names standard input "<stdin>": the user's own name in its place.
std::string WithSourceName(const std::string& messages, const std::string& path) {
  static const std::string stdinName = "<stdin>";
  std::string out;
  std::size_t at = 0;
  // The search runs over the original messages and resumes after each match, so a path that itself
  // contains "<stdin>" is not replaced again.
  for (std::size_t found; (found = messages.find(stdinName, at)) != std::string::npos; at = found + stdinName.size())
    out += messages.substr(at, found - at) + path;
  return out + messages.substr(at);
}

struct TCompilerRun {
  // If waitpid fails this stays -1, which is neither an exit nor a signal, and StatusText falls
  // through to its last line.
  int Status = -1;       // the wait status
  bool TimedOut = false;
  std::string Output;    // stdout and stderr, as they came
};

// Runs the argument vector (never a shell) with `input` on its standard input, in a process
// group of its own that a time-out ends whole.
TCompilerRun RunCompiler(const std::vector<std::string>& command, const std::string& input, const std::string& file) {
  // The text goes in through a socket, whose send can refuse a reader that went away without a
  // SIGPIPE (a process-wide disposition is no business of a loader, and threads build at once).
  int in[2], out[2];
  // Close-on-exec keeps these ends out of compilers that other threads start meanwhile; a stray
  // copy of the writing end would keep this compiler from seeing the end of its input. The dup2
  // actions below give the child copies without that flag.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
    Fail(file, std::string("cannot run the compiler: ") + std::strerror(errno));
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]);
    Fail(file, std::string("cannot run the compiler: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 makes the child the leader of a new group whose number is its pid, which is what lets
  // kill(-pid) reach the processes cc starts.
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none;
  // A spawned process inherits the caller's blocked signals; the empty mask undoes that.
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Messages in the compiler's own words, so that their "<stdin>:LINE:" can be found.
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "LC_ALL=", 7) != 0 && std::strncmp(*e, "LANGUAGE=", 9) != 0) environment.emplace_back(*e);
  environment.emplace_back("LC_ALL=C");
  // Pointers are taken only once the vector is full: growing it moves the strings, and a short
  // string's characters move with it.
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns the error number itself, so the failure below reads `spawned` and not
  // errno.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The child's ends must be closed here: while this process holds out[1], reading out[0] would
  // never reach the end of file.
  close(in[0]);
  close(out[1]);
  if (spawned != 0) {
    close(in[1]), close(out[0]);
    Fail(file, "cannot run the compiler " + command[0] + ": " + std::strerror(spawned));
  }

  TCompilerRun run;
  std::size_t written = 0;
  int toChild = in[1];
  // With nothing to send, closing at once is what tells the compiler its input has ended.
  if (input.empty()) close(toChild), toChild = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BuildTimeoutMs);
  // Writing and reading share one loop so that neither side can stall on a full buffer. It ends
  // when every holder of the output end has closed it, at the deadline, or when poll fails.
  for (int fromChild = out[0]; fromChild >= 0;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The count is cut to whole milliseconds, so less than one left already is a time-out; poll is
    // therefore never given 0 or a negative wait, which would mean forever.
    if (left.count() <= 0) {
      run.TimedOut = true;
      kill(-pid, SIGKILL);
      break;
    }
    pollfd fds[2] = {{fromChild, POLLIN, 0}, {toChild, POLLOUT, 0}};
    const int ready = poll(fds, toChild >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (toChild >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = send(toChild, input.data() + written, input.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A reader that has gone away is no error here: the rest of the text is given up by counting
      // it as written, and the compiler's status decides the outcome.
      if (n < 0 && errno != EINTR && errno != EAGAIN) written = input.size();
      if (written == input.size()) close(toChild), toChild = -1;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char chunk[4096];
      const ssize_t n = read(fromChild, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fromChild);
        fromChild = -1;
        // Marks the descriptor as already closed, so the cleanup after the loop does not close it
        // a second time.
        out[0] = -1;
      } else if (run.Output.size() < MaxMessageBytes) {
        // Beyond the limit the output is still read but dropped, or the compiler would block on a
        // full pipe. The last append may overshoot: 65535 bytes held plus a chunk of 4096 gives
        // 69631, which is cut back after the loop.
        run.Output.append(chunk, static_cast<std::size_t>(n));
      }
    }
  }
  if (toChild >= 0) close(toChild);
  if (out[0] >= 0) close(out[0]);
  // Reaps the child on every path out of the loop, including after the kill, so no zombie stays
  // behind.
  while (waitpid(pid, &run.Status, 0) < 0 && errno == EINTR) {
  }
  if (run.Output.size() > MaxMessageBytes) run.Output.resize(MaxMessageBytes), run.Output += "\n[...]\n";
  return run;
}

std::string StatusText(const TCompilerRun& run) {
  // Tested first, because a compiler killed at the deadline would otherwise be reported as ended
  // by a signal.
  if (run.TimedOut) return "the compiler took longer than " + std::to_string(BuildTimeoutMs / 1000) + " s";
  if (WIFEXITED(run.Status)) return "cc ended with status " + std::to_string(WEXITSTATUS(run.Status));
  if (WIFSIGNALED(run.Status)) return std::string("cc ended by ") + strsignal(WTERMSIG(run.Status));
  return "cc failed";
}

// A private folder of this user: made 0700 when missing, refused when someone else owns it or
// it is a symbolic link; a group or others' bit of our own folder is taken away.
void MakePrivateFolder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw ELoadError("cannot make the build cache " + folder + ": " + std::strerror(errno));
  struct stat info {};
  // lstat looks at the name itself, so a symbolic link to a folder fails this test.
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw ELoadError("the build cache " + folder + " is not a folder");
  if (info.st_uid != geteuid()) throw ELoadError("the build cache " + folder + " belongs to another user");
  // For example, mode 0755 has 055 in these bits and is set to 0700, while 0700 is left alone.
  if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0)
    throw ELoadError("cannot make the build cache " + folder + " private: " + std::strerror(errno));
}

// --- SHA-256 (FIPS 180-4), for the cache key ---
constexpr std::array<std::uint32_t, 64> K = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie between 1 and 31, since a shift by 32 is undefined; the calls here use 2 to 25.
constexpr std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

std::string Sha256Hex(const std::string& bytes) {
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::string m = bytes;
  const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
  // Padding is one 0x80 byte, zeros up to 56 modulo 64, then the length in bits, high byte first.
  // A text of 3 bytes becomes one block of 64; one of 56 bytes no longer leaves room for the
  // length and becomes two.
  m += static_cast<char>(0x80);
  while (m.size() % 64 != 56) m += '\0';
  for (int i = 7; i >= 0; --i) m += static_cast<char>((bits >> (8 * i)) & 0xff);
  for (std::size_t block = 0; block < m.size(); block += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      // Read as unsigned, so that bytes from 0x80 up are not sign-extended into the higher bits of
      // the word.
      const auto* p = reinterpret_cast<const unsigned char*>(m.data() + block + 4 * i);
      w[i] = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    }
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 = k + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
      const std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The order matters: each variable takes its neighbour's old value before that neighbour is
      // overwritten. `k` is the eighth working variable, as `h` names the running state.
      k = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
  }
  char hex[65];
  // Each write puts its terminating zero where the next begins; the last lands at hex[64], hence
  // 65 bytes.
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 8 * i, 9, "%08x", h[i]);
  return std::string(hex, 64);
}

bool IsKernelSource(const std::string& path) {
  return EndsWith(path, ".S") || EndsWith(path, ".s") || EndsWith(path, ".c");
}

std::string KernelHeaderFolder() {
  const std::string header = "/floorbench/Kernel.h";
  const std::string program = ProgramFolder();
  if (!program.empty() && IsFile(program + "/../include" + header)) return program + "/../include";
#ifdef FLOORBENCH_SOURCE_INCLUDE_DIR
  if (IsFile(FLOORBENCH_SOURCE_INCLUDE_DIR + header)) return FLOORBENCH_SOURCE_INCLUDE_DIR;
#endif
  return {};
}

std::string SourceCacheFolder() {
  std::string base;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // Only an absolute path is taken; a relative or empty XDG_CACHE_HOME falls back to HOME.
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::string(home) + "/.cache";
  } else {
    throw ELoadError("no folder for built kernels: set XDG_CACHE_HOME or HOME");
  }
  // mkdir makes one level only, so a base whose parent is missing ends in the error below.
  if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST)
    throw ELoadError("cannot make the cache folder " + base + ": " + std::strerror(errno));
  const std::string folder = base + "/floorbench";
  MakePrivateFolder(folder);
  return folder;
}

std::vector<std::string> SourceBuildCommand(const std::string& path, const std::string& object) {
  // Standard input has no suffix for cc to judge by, so the language is named. Case counts: .S
  // goes through the preprocessor, .s does not.
  const char* language = EndsWith(path, ".c") ? "c" : EndsWith(path, ".S") ? "assembler-with-cpp" : "assembler";
  std::vector<std::string> command = {"cc", "-shared", "-fPIC", "-O2", "-fdiagnostics-color=never",
                                      // a kernel needs no executable stack, whether its file says so or not
                                      "-Wa,--noexecstack", "-Wl,-z,noexecstack"};
  if (const std::string header = KernelHeaderFolder(); !header.empty()) command.insert(command.end(), {"-I", header});
  // The text comes on standard input: its own folder for #include "...".
  command.insert(command.end(), {"-iquote", FolderOf(path), "-x", language, "-", "-o", object});
  return command;
}

TBuiltSource BuildKernelSource(const std::string& path) {
  if (path.empty()) Fail(path, "not found");
  const std::string text = ReadSource(path);
  const std::string folder = SourceCacheFolder();
  // The key: the recipe, the command (without its output name), the header and the text.
  std::string key = BuildRecipe;
  // The zero byte keeps arguments apart, so "ab","c" and "a","bc" give different keys. The output
  // name is left empty because it depends on this key. The source's folder is part of the command,
  // so equal text in two folders gets two objects.
  for (const std::string& a : SourceBuildCommand(path, "")) key += '\0' + a;
  if (const std::string header = KernelHeaderFolder(); !header.empty())
    key += '\0' + ReadWhole(header + "/floorbench/Kernel.h");
  key += '\0' + text;
  TBuiltSource built;
  built.Object = folder + "/" + Sha256Hex(key) + ".so";
  // A cached object comes back without messages: warnings are reported only by the call that
  // builds.
  if (IsFile(built.Object)) return built;

  std::string temporary = folder + "/.build-XXXXXX.so";
  // The 3 is the length of ".so", which mkstemps leaves alone behind the six X's. The file lies in
  // the cache folder itself so that the rename stays within one file system.
  const int fd = mkstemps(temporary.data(), 3);
  if (fd < 0) throw ELoadError("cannot write to the build cache " + folder + ": " + std::strerror(errno));
  close(fd);
  const auto start = std::chrono::steady_clock::now();
  const TCompilerRun run = RunCompiler(SourceBuildCommand(path, temporary), text, path);
  built.BuildTime = std::chrono::steady_clock::now() - start;
  built.Messages = WithSourceName(run.Output, path);
  if (run.TimedOut || !WIFEXITED(run.Status) || WEXITSTATUS(run.Status) != 0) {
    unlink(temporary.c_str());
    throw ESourceBuildError(path, StatusText(run), built.Messages);
  }
  // Whole or not at all: another build of the same text may rename its own object in meanwhile.
  if (rename(temporary.c_str(), built.Object.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    throw ELoadError("cannot write to the build cache " + folder + ": " + std::strerror(error));
  }
  built.Built = true;
  return built;
}

int OpenBuiltSource(const std::string& path, std::string* warnings) {
  const TBuiltSource built = BuildKernelSource(path);
  // A given string is always overwritten, even with an empty one when there were no warnings.
  if (warnings) {
    *warnings = built.Messages;
  } else if (!built.Messages.empty()) {
    std::fwrite(built.Messages.data(), 1, built.Messages.size(), stderr);
    std::fflush(stderr);
  }
  // O_NOFOLLOW refuses a symbolic link under the object's name. The caller owns the returned
  // descriptor and must close it.
  const int fd = open(built.Object.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) Fail(path, "cannot open its built object " + built.Object + ": " + std::strerror(errno));
  return fd;
}

// Expects messages that already carry `path` in place of "<stdin>". With path "k.S", the line
// "k.S:12:5: error" gives 12, while "k.S: Assembler messages:" has no number and gives nothing.
std::vector<int> MessageLines(const std::string& messages, const std::string& path) {
  std::vector<int> lines;
  const std::string prefix = path + ":";
  std::size_t at = 0;
  while (at < messages.size()) {
    std::size_t end = messages.find('\n', at);
    if (end == std::string::npos) end = messages.size();
    if (messages.compare(at, prefix.size(), prefix) == 0) {
      std::size_t digit = at + prefix.size();
      int line = 0;
      // The bound prevents overflow: at most 99999999 is multiplied, giving 999999999 at the most,
      // which fits an int. A longer number stops with a digit left over, fails the ':' test and is
      // skipped.
      while (digit < end && messages[digit] >= '0' && messages[digit] <= '9' && line < 100000000)
        line = line * 10 + (messages[digit++] - '0');
      if (line > 0 && digit < end && messages[digit] == ':' &&
          std::find(lines.begin(), lines.end(), line) == lines.end())
        lines.push_back(line);
    }
    at = end + 1;
  }
  return lines;
}
