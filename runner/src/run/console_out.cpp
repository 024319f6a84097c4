#include "run/console_out.hpp"

#include <string>

namespace runner {
namespace {

platform::console::Color console_color(report::Color c) noexcept {
  using platform::console::Color;
  switch (c) {
    case report::Color::red:
      return Color::red;
    case report::Color::green:
      return Color::green;
    case report::Color::yellow:
      return Color::yellow;
    case report::Color::cyan:
      return Color::cyan;
  }
  return Color::red;
}

}  // namespace

report::Status ConsoleOut::write(std::string_view piece) {
  return platform::console::write(stream_, piece);
}

report::Status ConsoleOut::write_colored(report::Color c, std::string_view piece) {
  namespace console = platform::console;
  if (!method_) method_ = console::color_method(stream_);
  if (*method_ == console::ColorMethod::escape_sequences) {
    std::string all(report::sgr(c));
    all += piece;
    all += report::sgr_reset;
    return console::write(stream_, all);
  }
  if (auto set = console::set_console_color(stream_, console_color(c)); !set) return set;
  auto written = console::write(stream_, piece);
  auto reset = console::reset_console_color(stream_);
  if (!written) return written;
  return reset;
}

}  // namespace runner
