#pragma once
// Names of the log file set inside the log directory: the one place that spells them, for the
// logger and for everything that must agree with it (its tests, the stand-in loggers, the
// benchmark's floor).

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/fs.hpp"

namespace app::logging {

/// What every archive's name starts with: the active file's name and a dot.
inline constexpr std::string_view archive_prefix = "corvane.log.";

/// The active file's name; lines are appended to it.
inline constexpr std::string_view active_name = archive_prefix.substr(0, archive_prefix.size() - 1);

/// An archive's name, held in place: the prefix and at most the 20 digits of the largest
/// 64-bit number.
class ArchiveName {
 public:
  static constexpr std::size_t max_digits = 20;

  /// The name of archive `n`: the prefix, then n in decimal ASCII digits, without leading
  /// zeros, fill or sign.
  explicit ArchiveName(std::uint64_t n) noexcept {
    char* const digits = chars_.data() + archive_prefix.size();
    archive_prefix.copy(chars_.data(), archive_prefix.size());
    size_ =
        static_cast<std::size_t>(std::to_chars(digits, digits + max_digits, n).ptr - chars_.data());
  }

  [[nodiscard]] std::string_view view() const noexcept { return {chars_.data(), size_}; }

 private:
  std::array<char, archive_prefix.size() + max_digits> chars_;
  std::size_t size_;
};

/// The name of archive `n` ("corvane.log.1" the newest).
[[nodiscard]] inline ArchiveName archive_name(std::uint64_t n) noexcept {
  return ArchiveName(n);
}

/// The text of `dir` joined with `name` as operator/ joins a relative name, with room for
/// `room` more characters.
[[nodiscard]] inline std::filesystem::path::string_type joined_text(
    const std::filesystem::path& dir, std::string_view name, std::size_t room) {
  std::filesystem::path::string_type text;
  text.reserve(dir.native().size() + 1 + name.size() + room);
  text = dir.native();
  if (dir.has_filename() || (!dir.has_root_directory() && dir.is_absolute())) {
    text += std::filesystem::path::preferred_separator;
  }
  text.append(name.begin(), name.end());  // ASCII, whatever the platform's characters
  return text;
}

/// The names of one log directory's file set, formed in one buffer: the directory and the
/// separator once, then each name over the last. A rotation asks for many names, and a path
/// value of each would cost more than some of the system calls it is made for.
class LogNames {
 public:
  explicit LogNames(const std::filesystem::path& dir)
      : text_(joined_text(dir, active_name, 1 + ArchiveName::max_digits)),
        dir_end_(text_.size() - active_name.size()) {}

  /// `dir` joined with the active file's name, until the next name is asked for.
  [[nodiscard]] platform::fs::NativePath active() { return name(active_name); }

  /// `dir` joined with archive_name(n), until the next name is asked for.
  [[nodiscard]] platform::fs::NativePath archive(std::uint64_t n) {
    return name(archive_name(n).view());
  }

 private:
  platform::fs::NativePath name(std::string_view file) {
    text_.resize(dir_end_);
    text_.append(file.begin(), file.end());  // ASCII, whatever the platform's characters
    return platform::fs::NativePath(text_.c_str());
  }

  std::filesystem::path::string_type text_;
  std::size_t dir_end_;
};

}  // namespace app::logging
