#include "run/console_out.hpp"

#include <string>

namespace runner {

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
  if (auto set = console::set_console_color(stream_, c); !set) return set;
  auto written = console::write(stream_, piece);
  auto reset = console::reset_console_color(stream_);
  if (!written) return written;
  return reset;
}

}  // namespace runner
