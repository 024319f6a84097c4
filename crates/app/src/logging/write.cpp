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

// The call's steps, on the active file's path that the call returns.
std::expected<void, std::error_code> append_line(const std::filesystem::path& dir,
                                                 const std::filesystem::path& active,
                                                 const LogConfig& config, std::string_view line) {
  namespace fs = platform::fs;
  if (auto made = fs::create_directories(dir); !made) return made;

  // Only the size before the new line counts, so the file may end above max_bytes.
  if (fs::exists(active)) {
    const auto size = fs::file_size(active);
    if (!size) return std::unexpected(size.error());
    if (*size >= config.max_bytes) {
      if (auto rotated = rotate_logs(dir, config.max_files); !rotated) return rotated;
    }
  }

  auto file = fs::open_append(active);
  if (!file) return std::unexpected(file.error());
  for (const std::string_view bytes : {line, std::string_view("\n")}) {
    if (auto written = file->write_all(bytes); !written) {
      // The append's error is the one to report, not a second one from closing.
      static_cast<void>(file->close());
      return written;
    }
  }
  if (config.mirror_to_console) mirror(line);
  return file->close();
}

}  // namespace

std::expected<std::filesystem::path, std::error_code> write_log_line(
    const std::filesystem::path& dir, const LogConfig& config, std::string_view line) {
  // The returned path is made in place from its whole text, so that it is split into its
  // components once: operator/ would copy every component of `dir` first, and a path moved
  // into the result splits its emptied source again.
  std::expected<std::filesystem::path, std::error_code> active(std::in_place,
                                                               joined_text(dir, active_name, 0));
  if (auto appended = append_line(dir, *active, config, line); !appended) {
    active = std::unexpected(appended.error());
  }
  return active;
}

}  // namespace app::logging
