#pragma once
// How many processors a Windows process's threads may run on, from what the system says of
// its affinity, its processor groups and its version. It is pure so that both builds can
// test it.

#include <bit>
#include <cstddef>
#include <cstdint>

namespace platform::detail {

/// The first build (Windows Server 2022; Windows 11 is 22000) whose processes spread their
/// threads over every processor group by default; before it, a process's threads stay in its
/// primary group.
inline constexpr std::uint32_t groups_spanned_from_build = 20348;

/// What the system answered; a 0 is an answer it could not give.
struct ProcessorFacts {
  std::uint64_t process_mask = 0;   ///< the process's affinity within its primary group
  std::uint64_t system_mask = 0;    ///< the whole of that group
  std::uint32_t all_groups = 0;     ///< active processors of every group
  std::uint32_t primary_group = 0;  ///< active processors of the process's primary group
  std::uint32_t build = 0;          ///< the system's build number
};

/// The processors to count: a mask narrower than its group's as it is, else the primary
/// group before Windows Server 2022 and every group from it; 0 when nothing was answered.
[[nodiscard]] constexpr std::size_t processors_to_count(const ProcessorFacts& f) noexcept {
  if (f.process_mask != 0 && f.process_mask != f.system_mask) {
    return static_cast<std::size_t>(std::popcount(f.process_mask));
  }
  // An unknown build counts as an older one, whose threads stay in one group.
  if (f.build < groups_spanned_from_build && f.primary_group != 0) return f.primary_group;
  return f.all_groups;
}

}  // namespace platform::detail
