// SPDX-License-Identifier: MIT
// Mutation run of the kernel-file loader: a good kernel .so with its ELF header, program headers,
// dynamic section, symbol table, string table or section headers damaged, one to four changes
// each, then what --load does with it (the program's ELF reader, then the file opened in a
// runner). Checks that nothing crashes, aborts or hangs (an alarm per mutant), that every refusal
// is an ELoadError whose message starts with the file's path, and, on every 200th mutant, that
// floorbench-cli list --load exits 0 or 2 and names the file on a refusal.
//
//   floorcore_loader_fuzz GOOD.so RUNNER CLI [mutants=2000] [seed=1]    exit 0 when all passed
#include <elf.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "command/RunnerClient.h"
#include "load/KernelLibrary.h"
#include "load/Runner.h"
#include "support/RunProgram.h"

namespace {

struct TRegion {
  const char* Name;
  std::size_t Offset, Size;
};

std::mt19937_64 Random;
long Failures = 0;

void Fail(const std::string& what, long mutant) {
  if (++Failures <= 20) std::fprintf(stderr, "FAIL mutant %ld: %s\n", mutant, what.c_str());
}

std::uint64_t Draw(std::uint64_t n) { return n ? Random() % n : 0; }

// The regions of the good file, read from its (trusted) headers.
std::vector<TRegion> Regions(const std::vector<char>& bytes) {
  const auto& h = *reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
  const auto* p = reinterpret_cast<const Elf64_Phdr*>(bytes.data() + h.e_phoff);
  std::vector<TRegion> regions = {{"ELF header", 0, sizeof(Elf64_Ehdr)},
                                  {"program headers", h.e_phoff, std::size_t{h.e_phnum} * sizeof(Elf64_Phdr)},
                                  {"section headers", h.e_shoff, std::size_t{h.e_shnum} * sizeof(Elf64_Shdr)}};
  const auto* s = reinterpret_cast<const Elf64_Shdr*>(bytes.data() + h.e_shoff);
  for (unsigned i = 0; i < h.e_shnum; ++i) {
    if (s[i].sh_type == SHT_DYNAMIC) regions.push_back({"dynamic section", s[i].sh_offset, s[i].sh_size});
    if (s[i].sh_type == SHT_DYNSYM) regions.push_back({"symbol table", s[i].sh_offset, s[i].sh_size});
    if (s[i].sh_type == SHT_GNU_HASH || s[i].sh_type == SHT_HASH)
      regions.push_back({"hash table", s[i].sh_offset, s[i].sh_size});
    if (s[i].sh_type == SHT_STRTAB && s[i].sh_flags & SHF_ALLOC)
      regions.push_back({"string table", s[i].sh_offset, s[i].sh_size});
  }
  (void)p;
  return regions;
}

// Values that sit on the edges readers get wrong.
std::uint64_t Interesting() {
  static constexpr std::uint64_t values[] = {0, 1, 2, 7, 8, 0x10, 0x40, 0x1000, 0x7FFF, 0xFFFF, 0x7FFFFFFF,
                                             0xFFFFFFFF, 0x100000000ull, 0x7FFFFFFFFFFFFFFFull, ~0ull, ~0ull - 7};
  return values[Draw(std::size(values))];
}

void Mutate(std::vector<char>& bytes, const std::vector<TRegion>& regions) {
  const TRegion& r = regions[Draw(regions.size())];
  if (r.Size == 0) return;
  const std::size_t at = r.Offset + Draw(r.Size);
  switch (Draw(4)) {
    case 0: bytes[at] = static_cast<char>(Random()); break;                       // a byte
    case 1: bytes[at] = static_cast<char>(bytes[at] ^ (1 << Draw(8))); break;     // a bit
    case 2: {                                                                      // a field
      const std::size_t width = std::size_t{1} << Draw(4);                        // 1, 2, 4 or 8 bytes
      const std::size_t aligned = r.Offset + (at - r.Offset) / width * width;
      if (aligned + width > bytes.size()) return;
      const std::uint64_t v = Interesting();
      std::memcpy(&bytes[aligned], &v, width);
      break;
    }
    default: {  // a field grown or shrunk a little
      if (at + 4 > bytes.size()) return;
      std::uint32_t v;
      std::memcpy(&v, &bytes[at], 4);
      v += static_cast<std::uint32_t>(Draw(33)) - 16u;
      std::memcpy(&bytes[at], &v, 4);
    }
  }
}

extern "C" void OnHang(int) {
  constexpr char text[] = "FAIL: a mutant hung the loader\n";
  [[maybe_unused]] auto ignored = write(STDERR_FILENO, text, sizeof text - 1);
  _exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s GOOD.so RUNNER CLI [mutants] [seed]\n", argv[0]);
    return 2;
  }
  const std::string cli = argv[3];
  const long mutants = argc > 4 ? std::atol(argv[4]) : 2000;
  const unsigned long long seed = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 1;
  Random.seed(seed);
  SetRunnerPath(argv[2]);
  SetRunnerOutputSink([](const std::string&, const std::string&) {});  // what a mutant's code prints
  signal(SIGALRM, OnHang);

  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<char> good((std::istreambuf_iterator<char>(in)), {});
  const std::vector<TRegion> regions = Regions(good);
  char folder[] = "/tmp/floorbench-loaderfuzz-XXXXXX";
  if (!mkdtemp(folder)) return 2;
  const std::string file = std::string(folder) + "/mutant.so";

  long accepted = 0, refusedByReader = 0, refusedInRunner = 0, cliChecked = 0;
  for (long m = 0; m < mutants; ++m) {
    std::vector<char> bytes = good;
    const int changes = 1 + static_cast<int>(Draw(4));
    for (int c = 0; c < changes; ++c) Mutate(bytes, regions);
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    alarm(20);  // far beyond the reader's milliseconds and the runner's ten-second limit
    TKernelLibraries libraries;
    bool read = false;
    try {
      libraries.Load(file);
      read = true;
      OpenLoadedFilesInRunner(libraries);
      ++accepted;
    } catch (const ELoadError& e) {
      ++(read ? refusedInRunner : refusedByReader);
      if (e.Message().rfind(file + ": ", 0) != 0) Fail("a refusal that does not name the file: " + e.Message(), m);
    } catch (const std::exception& e) {
      Fail(std::string("not a load error: ") + e.what(), m);
    }
    alarm(0);

    if (m % 200 == 0) {
      ++cliChecked;
      const testing_process::TRun run = testing_process::RunProgram({cli, "list", "--load", file});
      if (run.Status != 0 && run.Status != 2) Fail("floorbench-cli ended with " + std::to_string(run.Status), m);
      // What the runner printed while opening the file comes first, as that file's output.
      const std::string refusal = "floorbench-cli: " + file + ": ";
      if (run.Status == 2 && run.Err.rfind(refusal, 0) != 0 && run.Err.find("\n" + refusal) == std::string::npos)
        Fail("floorbench-cli's refusal does not name the file: " + run.Err, m);
    }
  }
  std::filesystem::remove_all(folder);
  std::printf("%ld mutants (seed %llu): %ld accepted, %ld refused by the reader, %ld refused in the runner; "
              "%ld through floorbench-cli; %ld failures\n",
              mutants, seed, accepted, refusedByReader, refusedInRunner, cliChecked, Failures);
  return Failures == 0 ? 0 : 1;
}
