#include "run/run_log_file.hpp"

#include <utility>

namespace runner {

std::expected<RunLog, std::error_code> RunLog::create(const std::string& path_text) {
  const auto path = platform::fs::from_utf8(path_text);
  auto file = platform::fs::open_append(path, platform::fs::Existing::emptied);
  if (!file) return std::unexpected(file.error());
  return RunLog(std::move(*file));
}

}  // namespace runner
