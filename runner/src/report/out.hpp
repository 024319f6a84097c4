#pragma once
// Where a report goes: pieces of text, each handed on (and so flushed) at once.

#include <expected>
#include <string_view>
#include <system_error>

#include "platform/console.hpp"

namespace runner::report {

using Status = std::expected<void, std::error_code>;

/// The colours of the report are the console's own, so that the console sink hands them on.
using Color = platform::console::Color;

/// A sink for report pieces. Each call is one piece: written whole, at once, and its failure
/// returned. Colour is asked for only when the run decided to colour.
class Out {
 public:
  virtual ~Out() = default;
  [[nodiscard]] virtual Status write(std::string_view piece) = 0;
  /// Writes `piece` in colour `c`, then back in the default colour.
  [[nodiscard]] virtual Status write_colored(Color c, std::string_view piece) = 0;
};

/// The SGR sequence that starts colour `c`, and the one that resets it.
[[nodiscard]] std::string_view sgr(Color c) noexcept;
inline constexpr std::string_view sgr_reset = "\x1b[0m";

}  // namespace runner::report
