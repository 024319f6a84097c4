#include "report/out.hpp"

namespace runner::report {

std::string_view sgr(Color c) noexcept {
  switch (c) {
    case Color::red:
      return "\x1b[31m";
    case Color::green:
      return "\x1b[32m";
    case Color::yellow:
      return "\x1b[33m";
    case Color::cyan:
      return "\x1b[36m";
  }
  return "";
}

}  // namespace runner::report
