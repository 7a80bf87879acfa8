// SPDX-License-Identifier: MIT
// An 80-bit extended value from its bits, for constants given as bit patterns.
#pragma once

#include <bit>
#include <cstdint>

namespace x87 {

struct TExtendedBits {
  std::uint64_t Significand;  // explicit integer bit included
  std::uint16_t SignExponent;
  std::uint16_t Padding[3];
};

constexpr long double ExtendedFromBits(std::uint16_t signExponent, std::uint64_t significand) {
  return std::bit_cast<long double>(TExtendedBits{significand, signExponent, {0, 0, 0}});
}

}  // namespace x87
