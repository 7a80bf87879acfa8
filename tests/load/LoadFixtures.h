// SPDX-License-Identifier: MIT
// Paths of the shared objects that the test build makes from tests/load/fixtures/*.S, and files
// made from them at test time.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace fixture {
inline std::string LoadFixture(const std::string& name) { return std::string(FLOORBENCH_LOAD_FIXTURES) + "/" + name; }

// A folder of its own, removed with everything in it.
class TTempFolder {
 public:
  TTempFolder() {
    char pattern[] = "/tmp/floorbench-load-XXXXXX";
    FPath = mkdtemp(pattern);
  }
  ~TTempFolder() { std::filesystem::remove_all(FPath); }
  std::string operator/(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

inline std::vector<char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
inline void WriteBytes(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A copy of a fixture with each text replaced by another of the same length (a name in its
// string table, say); every text must be found.
inline std::string PatchedCopy(const std::string& fixture, const std::string& to,
                               const std::vector<std::pair<std::string, std::string>>& patches) {
  std::vector<char> bytes = ReadBytes(LoadFixture(fixture));
  for (const auto& [from, by] : patches) {
    EXPECT_EQ(from.size(), by.size()) << from;
    const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    EXPECT_NE(at, bytes.end()) << from;
    if (at != bytes.end()) std::copy(by.begin(), by.end(), at);
  }
  WriteBytes(to, bytes);
  return to;
}
}  // namespace fixture
