#include "run/console_out.hpp"

namespace runner {

report::Status ConsoleOut::write(std::string_view piece) {
  return platform::console::write(stream_, piece);
}

report::Status ConsoleOut::write_colored(report::Color c, std::string_view piece) {
  namespace console = platform::console;
  if (!method_) method_ = console::color_method(stream_);
  return console::write_colored(stream_, *method_, c, piece, {report::sgr(c), report::sgr_reset});
}

}  // namespace runner
