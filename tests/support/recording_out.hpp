#pragma once
// A report sink for tests: keeps every piece, shows colour as markers, and can fail a write.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "report/out.hpp"

namespace test_support {

/// Records the pieces written to it. Coloured pieces are recorded with their SGR sequences,
/// as a terminal would get them. With fail_at set, the write of that index (0-based) and
/// every later one fail with `error` and are not recorded.
class RecordingOut final : public runner::report::Out {
 public:
  std::vector<std::string> pieces;
  std::optional<std::size_t> fail_at;
  std::error_code error = std::make_error_code(std::errc::broken_pipe);
  /// Called with every piece recorded, on the writing thread.
  std::function<void(std::string_view)> on_piece;

  runner::report::Status write(std::string_view piece) override { return record(piece); }

  runner::report::Status write_colored(runner::report::Color c, std::string_view piece) override {
    std::string s(runner::report::sgr(c));
    s += piece;
    s += runner::report::sgr_reset;
    return record(s);
  }

  /// Everything written, in one text.
  [[nodiscard]] std::string text() const {
    std::string all;
    for (const auto& p : pieces) all += p;
    return all;
  }

 private:
  runner::report::Status record(std::string_view piece) {
    if (fail_at && attempts_++ >= *fail_at) return std::unexpected(error);
    if (!fail_at) ++attempts_;
    pieces.emplace_back(piece);
    if (on_piece) on_piece(piece);
    return {};
  }
  std::size_t attempts_ = 0;
};

}  // namespace test_support
