#pragma once
// What a logger call leaves in a log directory, file by file, as the rules of the file set
// state it; a prediction from those rules, not a replay of the logger's steps.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/logging.hpp"
#include "log_notation.hpp"

namespace test_support {

/// The file set after rotate_logs(dir, max_files) on `before`: the active file becomes
/// archive 1; an archive below max_files moves one number up; archive max_files stays
/// unless the file one below it (the active file, for archive 1) exists to take its place;
/// archive max_files + 1 is deleted, which with max_files 0 is the active file's new
/// number too; every other name is left alone.
inline Files rotated(const Files& before, std::uint64_t max_files) {
  auto present = [&](std::uint64_t n) {
    return before.contains(n == 0 ? std::string(active_file) : archive_file(n));
  };
  Files after;
  for (const auto& [name, text] : before) {
    const auto archive = archive_number(name);
    const std::uint64_t n = name == active_file ? 0 : archive.value_or(0);
    if (name != active_file && !archive) {
      after[name] = text;
    } else if (n < max_files || n == 0) {
      if (n < max_files) after[archive_file(n + 1)] = text;
    } else if (n == max_files) {
      if (!present(n - 1)) after[name] = text;
    } else if (n > max_files + 1) {
      after[name] = text;
    }
  }
  return after;
}

/// The file set after write_log_line(dir, config, line) on `before`: rotated first when the
/// active file exists with at least max_bytes bytes, then the line and a line feed appended
/// to the active file, which is created when absent.
inline Files written(const Files& before, const app::logging::LogConfig& config,
                     std::string_view line) {
  const auto active = before.find(std::string(active_file));
  Files after = active != before.end() && active->second.size() >= config.max_bytes
                    ? rotated(before, config.max_files)
                    : before;
  std::string& text = after[std::string(active_file)];
  text += line;
  text += '\n';
  return after;
}

}  // namespace test_support
