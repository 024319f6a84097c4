#pragma once
// Names of the log file set inside the log directory.

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace app::logging {

/// The active file's name; lines are appended to it.
inline constexpr std::string_view active_name = "corvane.log";

/// `dir` joined with the active file's name.
[[nodiscard]] inline std::filesystem::path active_path(const std::filesystem::path& dir) {
  return dir / active_name;
}

/// `dir` joined with `corvane.log.n`, n in decimal without leading zeros.
[[nodiscard]] inline std::filesystem::path archive_path(const std::filesystem::path& dir,
                                                        std::uint64_t n) {
  // "corvane.log." and the 20 digits of the largest 64-bit number.
  char name[active_name.size() + 1 + 20];
  char* end = name + active_name.copy(name, active_name.size());
  *end++ = '.';
  end = std::to_chars(end, name + sizeof name, n).ptr;
  return dir / std::string_view(name, static_cast<std::size_t>(end - name));
}

}  // namespace app::logging
