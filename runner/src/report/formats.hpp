#pragma once
// One factory per format; make_formatter picks among them.

#include <memory>

#include "report/events.hpp"

namespace runner::report {

[[nodiscard]] std::unique_ptr<Formatter> make_pretty_formatter(Out& out,
                                                               const FormatterConfig& config);
[[nodiscard]] std::unique_ptr<Formatter> make_terse_formatter(Out& out,
                                                              const FormatterConfig& config);
[[nodiscard]] std::unique_ptr<Formatter> make_json_formatter(Out& out,
                                                             const FormatterConfig& config);
[[nodiscard]] std::unique_ptr<Formatter> make_junit_formatter(Out& out,
                                                              const FormatterConfig& config);

}  // namespace runner::report
