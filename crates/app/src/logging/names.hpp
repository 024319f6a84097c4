#pragma once
// Names of the log file set inside the log directory.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/fs.hpp"

namespace app::logging {

/// The active file's name; lines are appended to it.
inline constexpr std::string_view active_name = "corvane.log";

/// The names of one log directory's file set, formed in one buffer: the directory and the
/// separator once, then each name over the last. A rotation asks for many names, and a path
/// value of each would cost more than some of the system calls it is made for.
class LogNames {
 public:
  explicit LogNames(const std::filesystem::path& dir) {
    // The append rule of operator/ for a relative name, applied to the text: operator/ first
    // copies every component of `dir`.
    text_.reserve(dir.native().size() + 1 + active_name.size() + 1 + max_digits);
    text_ = dir.native();
    if (dir.has_filename() || (!dir.has_root_directory() && dir.is_absolute())) {
      text_ += std::filesystem::path::preferred_separator;
    }
    text_.append(active_name.begin(), active_name.end());
    active_end_ = text_.size();
  }

  /// `dir` joined with the active file's name, until the next name is asked for.
  [[nodiscard]] platform::fs::NativePath active() {
    text_.resize(active_end_);
    return platform::fs::NativePath(text_.c_str());
  }

  /// `dir` joined with `corvane.log.n`, n in decimal without leading zeros, until the next
  /// name is asked for.
  [[nodiscard]] platform::fs::NativePath archive(std::uint64_t n) {
    char digits[max_digits];
    char* const end = std::to_chars(digits, digits + max_digits, n).ptr;
    text_.resize(active_end_);
    text_ += '.';
    text_.append(digits, end);  // ASCII, whatever the platform's characters
    return platform::fs::NativePath(text_.c_str());
  }

  /// The active file's name as a path value of its own, moved out of the buffer.
  [[nodiscard]] std::filesystem::path take_active() && {
    text_.resize(active_end_);
    return std::filesystem::path(std::move(text_));
  }

 private:
  static constexpr std::size_t max_digits = 20;  // of the largest 64-bit number
  std::filesystem::path::string_type text_;
  std::size_t active_end_ = 0;
};

}  // namespace app::logging
