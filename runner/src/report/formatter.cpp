#include "report/formats.hpp"

namespace runner::report {

std::unique_ptr<Formatter> make_formatter(options::Format format, Out& out,
                                          const FormatterConfig& config) {
  switch (format) {
    case options::Format::pretty:
      return make_pretty_formatter(out, config);
    case options::Format::terse:
      return make_terse_formatter(out, config);
    case options::Format::json:
      return make_json_formatter(out, config);
    case options::Format::junit:
      return make_junit_formatter(out, config);
  }
  return make_pretty_formatter(out, config);
}

}  // namespace runner::report
