#pragma once
// Names of the log file set inside the log directory: the one place that spells them, for the
// logger and for everything that must agree with it (its tests, the stand-in loggers, the
// benchmark's floor).

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/fs.hpp"

namespace app::logging {

/// The active file's name; lines are appended to it.
inline constexpr std::string_view active_name = "corvane.log";

namespace detail {
// An archive's name is its number between these two. Only this file puts them together.
inline constexpr std::string_view archive_head = "corvane.log.";
inline constexpr std::string_view archive_tail = "";
}  // namespace detail

/// An archive's name, held in place: at most the 20 digits of the largest 64-bit number
/// between the name's head and tail.
class ArchiveName {
 public:
  static constexpr std::size_t max_digits = 20;
  /// The longest name: that of the largest 64-bit number.
  static constexpr std::size_t max_size =
      detail::archive_head.size() + max_digits + detail::archive_tail.size();

  /// The name of archive `n`: n in decimal ASCII digits, without leading zeros, fill or sign,
  /// where the name's shape puts its number.
  explicit ArchiveName(std::uint64_t n) noexcept {
    char* const digits = chars_.data() + detail::archive_head.size();
    detail::archive_head.copy(chars_.data(), detail::archive_head.size());
    char* const end = std::to_chars(digits, digits + max_digits, n).ptr;
    const std::size_t tail = detail::archive_tail.copy(end, detail::archive_tail.size());
    size_ = static_cast<std::size_t>(end - chars_.data()) + tail;
  }

  [[nodiscard]] std::string_view view() const noexcept { return {chars_.data(), size_}; }

 private:
  std::array<char, max_size> chars_;
  std::size_t size_;
};

/// The name of archive `n` ("corvane.log.1" the newest; the logger numbers archives from 1).
[[nodiscard]] inline ArchiveName archive_name(std::uint64_t n) noexcept {
  return ArchiveName(n);
}

/// The text that stands where an archive's name puts its number, when `name` has an
/// archive's head and tail around it (any text, also none); nothing otherwise.
[[nodiscard]] constexpr std::optional<std::string_view> archive_number_text(
    std::string_view name) noexcept {
  const std::size_t frame = detail::archive_head.size() + detail::archive_tail.size();
  if (name.size() < frame || !name.starts_with(detail::archive_head) ||
      !name.ends_with(detail::archive_tail)) {
    return std::nullopt;
  }
  return name.substr(detail::archive_head.size(), name.size() - frame);
}

/// The number of the archive named `name`: exactly the names that archive_name gives for 1
/// and up. Nothing for any other name, also one that only looks like an archive's (a leading
/// zero, a sign, a letter, 0, a number past 64 bits).
[[nodiscard]] inline std::optional<std::uint64_t> archive_number(std::string_view name) noexcept {
  const std::optional<std::string_view> text = archive_number_text(name);
  // from_chars would take a leading zero; an empty text it refuses itself.
  if (!text || text->starts_with('0')) return std::nullopt;
  std::uint64_t n = 0;
  const char* const end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, n);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return n;
}

/// The name that an archive would have if `text` stood for its number, whatever the text:
/// for the tests' names that only look like an archive's, which the logger must leave alone.
[[nodiscard]] inline std::string archive_lookalike(std::string_view text) {
  std::string name(detail::archive_head);
  name += text;
  name += detail::archive_tail;
  return name;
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
      : text_(joined_text(dir, active_name, room_beyond_active)),
        dir_end_(text_.size() - active_name.size()) {}

  /// `dir` joined with the active file's name, until the next name is asked for.
  [[nodiscard]] platform::fs::NativePath active() { return name(active_name); }

  /// `dir` joined with archive_name(n), until the next name is asked for.
  [[nodiscard]] platform::fs::NativePath archive(std::uint64_t n) {
    return name(archive_name(n).view());
  }

 private:
  // What the longest archive name needs beyond the active name, so that no name reallocates.
  static constexpr std::size_t room_beyond_active = ArchiveName::max_size > active_name.size()
                                                        ? ArchiveName::max_size - active_name.size()
                                                        : 0;

  platform::fs::NativePath name(std::string_view file) {
    text_.resize(dir_end_);
    text_.append(file.begin(), file.end());  // ASCII, whatever the platform's characters
    return platform::fs::NativePath(text_.c_str());
  }

  std::filesystem::path::string_type text_;
  std::size_t dir_end_;
};

}  // namespace app::logging
