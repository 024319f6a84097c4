#include <ios>
#include <iostream>
#include <string>

#include "app/logging.hpp"
#include "logging/names.hpp"
#include "platform/fs.hpp"

namespace app::logging {
namespace {

// One write of text and line feed together, so that a thread's capture, or a console shared
// with other threads, never receives the line split from its line feed.
void mirror(std::string_view line) noexcept {
  try {
    std::string copy;
    copy.reserve(line.size() + 1);
    copy.append(line);
    copy.push_back('\n');
    std::cout.write(copy.data(), static_cast<std::streamsize>(copy.size()));
    std::cout.flush();
  } catch (...) {
    // The line is already in the file; a lost console copy is not the caller's failure.
  }
}

}  // namespace

std::expected<std::filesystem::path, std::error_code> write_log_line(
    const std::filesystem::path& dir, const LogConfig& config, std::string_view line) {
  namespace fs = platform::fs;
  if (auto made = fs::create_directories(dir); !made) return std::unexpected(made.error());

  std::filesystem::path active = LogNames(dir).take_active();
  // Only the size before the new line counts, so the file may end above max_bytes.
  if (fs::exists(active)) {
    const auto size = fs::file_size(active);
    if (!size) return std::unexpected(size.error());
    if (*size >= config.max_bytes) {
      if (auto rotated = rotate_logs(dir, config.max_files); !rotated) {
        return std::unexpected(rotated.error());
      }
    }
  }

  auto file = fs::open_append(active);
  if (!file) return std::unexpected(file.error());
  for (const std::string_view bytes : {line, std::string_view("\n")}) {
    if (auto written = file->write_all(bytes); !written) {
      // The append's error is the one to report, not a second one from closing.
      static_cast<void>(file->close());
      return std::unexpected(written.error());
    }
  }
  if (config.mirror_to_console) mirror(line);
  if (auto closed = file->close(); !closed) return std::unexpected(closed.error());
  return active;
}

}  // namespace app::logging
