#pragma once
// Names of the log file set inside the log directory.

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

namespace app::logging {

/// The active file's name; lines are appended to it.
inline constexpr std::string_view active_name = "corvane.log";

/// `dir / name` for a plain ASCII file name, equal to it byte for byte.
[[nodiscard]] inline std::filesystem::path join(const std::filesystem::path& dir,
                                                std::string_view name) {
  // The append rule of operator/ for a relative name, applied to the text: operator/ first
  // copies every component of `dir`, which costs more than the system call that follows.
  std::filesystem::path::string_type text;
  text.reserve(dir.native().size() + 1 + name.size());
  text = dir.native();
  if (dir.has_filename() || (!dir.has_root_directory() && dir.is_absolute())) {
    text += std::filesystem::path::preferred_separator;
  }
  text.append(name.begin(), name.end());
  return std::filesystem::path(std::move(text));
}

/// `dir` joined with the active file's name.
[[nodiscard]] inline std::filesystem::path active_path(const std::filesystem::path& dir) {
  return join(dir, active_name);
}

/// `dir` joined with `corvane.log.n`, n in decimal without leading zeros.
[[nodiscard]] inline std::filesystem::path archive_path(const std::filesystem::path& dir,
                                                        std::uint64_t n) {
  // "corvane.log." and the 20 digits of the largest 64-bit number.
  char name[active_name.size() + 1 + 20];
  char* end = name + active_name.copy(name, active_name.size());
  *end++ = '.';
  end = std::to_chars(end, name + sizeof name, n).ptr;
  return join(dir, std::string_view(name, static_cast<std::size_t>(end - name)));
}

}  // namespace app::logging
