/*
 * Forks a child to run a function, collects its bytes or its exception over a pipe and turns
 * whatever happened into a TIsolatedOutcome. RunIsolated clears the shared page, forks and reads
 * the pipe to its end; RunChild frames the answer with PutField and the parent unpacks it with
 * GetField, so both sides must keep the same field order. RecordTrials, called in the child,
 * routes kernel slots through the assembly recorders, and ValueTried turns the page into text once
 * the child has ended. The page and InChild are process-wide, so runs must follow one another.
 */
#include "load/Isolation.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <typeinfo>

#include "rtl/Exceptions.h"

// Shared with TrialRecorder.S.
struct TTrialPage {
  // Zero means that no recorded call has happened yet; ValueTried then reports no value, whatever
  // the other fields hold.
  std::uint64_t Calls;
  // Selects the type in Value: 0 for long double, 1 for double, 2 for float.
  std::uint32_t Precision;
  std::uint32_t Reserved;
  // Sixteen bytes hold an x86-64 long double with its padding; a double fills the first 8 and a
  // float the first 4.
  unsigned char Value[16];
};
static_assert(offsetof(TTrialPage, Precision) == 8 && offsetof(TTrialPage, Value) == 16);

extern "C" {
TTrialPage* TrialPage = nullptr;
// The kernels that the slots held before RecordTrials replaced them.
TFloorExtendedFunction TrialExtendedKernel = nullptr;
TFloorDoubleFunction TrialDoubleKernel = nullptr;
TFloorSingleFunction TrialSingleKernel = nullptr;
std::int64_t FloorExtendedTrial(long double X);
std::int64_t FloorDoubleTrial(double X);
std::int64_t FloorSingleTrial(float X);
}

namespace {

// Set by RunChild after the fork, in the child's own copy of memory, so the parent keeps reading
// false.
bool InChild = false;

// Mapped once, before the first fork, so parent and every child see the same page.
TTrialPage* SharedTrialPage() {
  if (!TrialPage) {
    // MAP_SHARED is essential: with a private mapping the child's writes would go to its own copy
    // and the parent would read zeros.
    void* page = mmap(nullptr, sizeof(TTrialPage), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) throw EOutOfResources(std::string("Cannot map the trial page: ") + std::strerror(errno));
    TrialPage = static_cast<TTrialPage*>(page);
  }
  return TrialPage;
}

// The most derived of the program's exception classes that e is, by name.
std::string ClassName(const Exception& e) {
  // The first match wins, so a class must stand before its bases. Each name here needs its line in
  // RaiseAgain, or the exception comes back as a plain Exception.
  if (dynamic_cast<const EInvalidOp*>(&e)) return "EInvalidOp";
  if (dynamic_cast<const EZeroDivide*>(&e)) return "EZeroDivide";
  if (dynamic_cast<const EOverflow*>(&e)) return "EOverflow";
  if (dynamic_cast<const EUnderflow*>(&e)) return "EUnderflow";
  if (dynamic_cast<const EInexactResult*>(&e)) return "EInexactResult";
  if (dynamic_cast<const EDivByZero*>(&e)) return "EDivByZero";
  if (dynamic_cast<const EConvertError*>(&e)) return "EConvertError";
  if (dynamic_cast<const EOutOfResources*>(&e)) return "EOutOfResources";
  return "Exception";
}

// The answer: one kind byte ('R' result, 'E' exception), then length-prefixed fields. A child
// that dies half-way leaves an incomplete answer, which counts as no answer.
void PutField(std::string& out, const std::string& field) {
  // The size goes out in host byte order, as both ends are the same program: "abc" becomes 8 size
  // bytes and 3 characters, 11 in all.
  const std::uint64_t size = field.size();
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out += field;
}
// Needs at <= in.size(), or the subtraction wraps. On success at stands behind the field, ready
// for the next one.
bool GetField(const std::string& in, std::size_t& at, std::string& field) {
  std::uint64_t size;
  if (in.size() - at < sizeof size) return false;
  std::memcpy(&size, in.data() + at, sizeof size);
  at += sizeof size;
  // Compares with what is left instead of adding to at, so a huge size cannot overflow the test.
  if (in.size() - at < size) return false;
  field.assign(in, at, size);
  at += size;
  return true;
}

// A pipe takes large answers in pieces, hence the loop. On an error it gives up silently; the
// parent then finds an incomplete answer and reports Crashed.
void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

[[noreturn]] void RunChild(const std::function<std::string()>& work, int answerFd) {
  InChild = true;
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a parent that was killed
  // If the parent has closed its read end, write then fails with EPIPE and WriteAll returns,
  // instead of a signal ending the child.
  signal(SIGPIPE, SIG_IGN);
  std::string answer;
  try {
    std::string payload = work();
    answer = "R";
    PutField(answer, payload);
  } catch (const Exception& e) {
    answer = "E";
    PutField(answer, ClassName(e));
    PutField(answer, e.Message());
  } catch (const std::exception& e) {
    answer = "E";
    PutField(answer, "Exception");
    PutField(answer, e.what());
  }
  std::fflush(nullptr);  // what the work printed; the parent's own buffers were empty at fork
  WriteAll(answerFd, answer);
  _exit(0);
}

// Monotonic, so setting the system clock neither shortens nor stretches a time limit.
double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// Without a precision, to_chars gives the shortest digits that read back as the same T, so a float
// 0.1 prints as 0.1. The memcpy avoids reading the byte array through a pointer of another type.
template <typename T>
std::string ShortestText(const unsigned char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

std::optional<std::string> ValueTried(const TTrialPage& page) {
  if (page.Calls == 0) return std::nullopt;
  switch (page.Precision) {
    case 0: return ShortestText<long double>(page.Value);
    case 1: return ShortestText<double>(page.Value);
    case 2: return ShortestText<float>(page.Value);
  }
  return std::nullopt;
}

}  // namespace

TIsolatedOutcome RunIsolated(const std::function<std::string()>& work, double timeoutSeconds) {
  TTrialPage* page = SharedTrialPage();
  // Must come before the fork: otherwise a run that records nothing would report the value left by
  // the run before it.
  std::memset(page, 0, sizeof *page);
  int fds[2];
  // Close-on-exec keeps a program started by the work from holding the write end open, which would
  // delay the end of the answer.
  if (pipe2(fds, O_CLOEXEC) != 0) throw EOutOfResources(std::string("Cannot create a pipe: ") + std::strerror(errno));
  std::fflush(nullptr);  // every stream: the child flushes its copies of them at its end
  const pid_t child = fork();
  if (child < 0) {
    // Saved first, since close may change errno.
    const int error = errno;
    close(fds[0]);
    close(fds[1]);
    throw EOutOfResources(std::string("Cannot start a child process: ") + std::strerror(error));
  }
  if (child == 0) {
    close(fds[0]);
    RunChild(work, fds[1]);
  }
  // As long as the parent held a write end itself, read would never report the end of the pipe.
  close(fds[1]);

  // Read the answer until the child closes its end, or the time limit passes.
  const double deadline = Now() + timeoutSeconds;
  std::string answer;
  bool timedOut = false;
  for (;;) {
    const double left = deadline - Now();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd wait{fds[0], POLLIN, 0};
    // The cast truncates, so 0.4 ms left would give a timeout of 0 and a busy loop; adding 1 makes
    // it wait 1 ms.
    const int ready = poll(&wait, 1, static_cast<int>(left * 1000.0) + 1);
    if (ready < 0 && errno == EINTR) continue;
    // Nothing arrived; the top of the loop decides whether the deadline has passed.
    if (ready <= 0) continue;
    char buffer[65536];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);

  // The pipe may close before the child has gone (or a kernel may have closed it): give the
  // child what is left of the time limit to end, then kill it.
  int status = 0;
  while (!timedOut) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) break;
    if (Now() >= deadline) timedOut = true;
    else usleep(200);
  }
  if (timedOut) {
    kill(child, SIGKILL);  // the pid stays ours until it is reaped below
    // Blocks until the killed child is reaped, so no zombie stays and the page no longer changes.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }

  TIsolatedOutcome outcome;
  outcome.ValueTried = ValueTried(*page);
  // Skips the kind byte at index 0.
  std::size_t at = 1;
  // A full answer alone is not enough: the child must also have ended with status 0, as RunChild
  // does.
  const bool exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!timedOut && exitedCleanly && answer.size() >= 1 && answer[0] == 'R' && GetField(answer, at, outcome.Payload)) {
    outcome.End = TIsolatedEnd::Finished;
  } else if (!timedOut && exitedCleanly && answer.size() >= 1 && answer[0] == 'E' &&
             GetField(answer, at, outcome.RaisedClass) && GetField(answer, at, outcome.Payload)) {
    outcome.End = TIsolatedEnd::Raised;
  } else if (timedOut) {
    outcome.End = TIsolatedEnd::TimedOut;
    outcome.Cause = "timed out after " + SecondsText(timeoutSeconds) + " s";
  } else {
    outcome.End = TIsolatedEnd::Crashed;
    if (WIFSIGNALED(status)) {
      outcome.Signal = WTERMSIG(status);
      outcome.Cause = std::string("crashed: ") + strsignal(outcome.Signal);
    } else {
      outcome.Cause = "crashed: exited with status " + std::to_string(WEXITSTATUS(status)) + " without a result";
    }
  }
  return outcome;
}

void RaiseAgain(const TIsolatedOutcome& outcome) {
  const std::string& c = outcome.RaisedClass;
  const std::string& m = outcome.Payload;
  if (c == "EInvalidOp") throw EInvalidOp(m);
  if (c == "EZeroDivide") throw EZeroDivide(m);
  if (c == "EOverflow") throw EOverflow(m);
  if (c == "EUnderflow") throw EUnderflow(m);
  if (c == "EInexactResult") throw EInexactResult(m);
  if (c == "EDivByZero") throw EDivByZero(m);
  if (c == "EConvertError") throw EConvertError(m);
  if (c == "EOutOfResources") throw EOutOfResources(m);
  throw Exception(m);
}

void RecordTrials(TPrecision precision) {
  if (!InChild) return;  // the parent's calls are not the child's to record
  switch (precision) {
    case TPrecision::Extended:
      // Already recorded. Going on would store the recorder as its own kernel, and it would jump
      // to itself for ever.
      if (FloorExtendedFunction == FloorExtendedTrial) return;
      // The kernel is saved before the slot changes, because afterwards the slot holds only the
      // recorder.
      TrialExtendedKernel = FloorExtendedFunction;
      FloorExtendedFunction = FloorExtendedTrial;
      break;
    case TPrecision::Double:
      if (FloorDoubleFunction == FloorDoubleTrial) return;
      TrialDoubleKernel = FloorDoubleFunction;
      FloorDoubleFunction = FloorDoubleTrial;
      break;
    case TPrecision::Single:
      if (FloorSingleFunction == FloorSingleTrial) return;
      TrialSingleKernel = FloorSingleFunction;
      FloorSingleFunction = FloorSingleTrial;
      break;
  }
}

std::string DescribeFailure(const TIsolatedOutcome& outcome) {
  std::string text = outcome.End == TIsolatedEnd::Raised ? outcome.Payload : outcome.Cause;
  if (outcome.ValueTried) text += " (value being tried: " + *outcome.ValueTried + ")";
  return text;
}
