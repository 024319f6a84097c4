#pragma once
// The run log file of --logfile: emptied or created at the start, then one line per result or
// listed entry.

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/fs.hpp"
#include "report/out.hpp"

namespace runner {

class RunLog {
 public:
  /// Opens the file at `path_text` (UTF-8) once for appending, creating it or emptying a file
  /// on a disk (a device or FIFO is written as it is); the open's error otherwise.
  [[nodiscard]] static std::expected<RunLog, std::error_code> create(const std::string& path_text);

  /// Appends one line; returns the write's error.
  [[nodiscard]] report::Status line(std::string_view text) { return file_.write_all(text); }

 private:
  explicit RunLog(platform::fs::AppendFile file) : file_(std::move(file)) {}
  platform::fs::AppendFile file_;
};

}  // namespace runner
