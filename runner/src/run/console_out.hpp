#pragma once
// The report sink behind the process's standard output or error.

#include <optional>

#include "platform/console.hpp"
#include "report/out.hpp"

namespace runner {

/// Writes each piece to the stream's handle at once. Colour is shown the way the stream
/// takes it: escape sequences in the same write, or console text attributes around it.
class ConsoleOut final : public report::Out {
 public:
  explicit ConsoleOut(platform::console::Stream stream) noexcept : stream_(stream) {}

  [[nodiscard]] report::Status write(std::string_view piece) override;
  [[nodiscard]] report::Status write_colored(report::Color c, std::string_view piece) override;

 private:
  platform::console::Stream stream_;
  std::optional<platform::console::ColorMethod> method_;  // asked once, at the first colour
};

}  // namespace runner
