// Paths of the shared objects that the test build makes from tests/load/fixtures/*.S.
#pragma once

#include <string>

namespace fixture {
inline std::string LoadFixture(const std::string& name) { return std::string(FLOORBENCH_LOAD_FIXTURES) + "/" + name; }
}  // namespace fixture
