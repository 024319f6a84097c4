#pragma once
// A 64-bit number that Windows hands over in two 32-bit halves: a file's index, a FILETIME.

#include <cstdint>

namespace platform::detail {

/// The number whose upper 32 bits are `high` and whose lower 32 bits are `low`.
[[nodiscard]] constexpr std::uint64_t from_halves(std::uint32_t high, std::uint32_t low) noexcept {
  return (std::uint64_t{high} << 32U) | low;
}

}  // namespace platform::detail
