#pragma once
// The report formats, a row each: the word that --format takes, whether it is experimental,
// its line in the help, the format of a run and the format of a listing. The option table,
// the help and the run read this table; a new format is its own file and one row here.

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "report/events.hpp"

namespace runner::report {

/// Makes a format writing to `out`.
using Factory = std::unique_ptr<Formatter> (*)(Out& out, const FormatterConfig& config);

// One factory per format, each in the format's own file.
[[nodiscard]] std::unique_ptr<Formatter> make_pretty_formatter(Out& out,
                                                               const FormatterConfig& config);
[[nodiscard]] std::unique_ptr<Formatter> make_terse_formatter(Out& out,
                                                              const FormatterConfig& config);
[[nodiscard]] std::unique_ptr<Formatter> make_json_formatter(Out& out,
                                                             const FormatterConfig& config);
[[nodiscard]] std::unique_ptr<Formatter> make_junit_formatter(Out& out,
                                                              const FormatterConfig& config);

struct FormatRow {
  std::string_view word;
  /// Accepted only with -Z unstable-options.
  bool experimental = false;
  /// Its line in the help of --format, after "{word} = ".
  std::string_view help;
  /// The format of a run.
  Factory make = nullptr;
  /// The format of a listing: its own, or another's.
  Factory make_listing = nullptr;
};

// In the order of the help and of the bad-value message of --format.
// clang-format off
inline constexpr std::array format_table{
    FormatRow{.word = "pretty", .help = "Print verbose output",
              .make = make_pretty_formatter, .make_listing = make_pretty_formatter},
    FormatRow{.word = "terse", .help = "Display one character per test",
              .make = make_terse_formatter, .make_listing = make_terse_formatter},
    FormatRow{.word = "json", .experimental = true, .help = "Output a json document",
              .make = make_json_formatter, .make_listing = make_json_formatter},
    // A JUnit document holds results only; a listing in this format is the plain one.
    FormatRow{.word = "junit", .experimental = true, .help = "Output a JUnit document",
              .make = make_junit_formatter, .make_listing = make_pretty_formatter},
};
// clang-format on

/// The row of the format `word`; a word that no row has does not compile.
[[nodiscard]] consteval const FormatRow& format_named(std::string_view word) {
  for (const FormatRow& row : format_table) {
    if (row.word == word) return row;
  }
  throw "no format of that name";
}

/// The format of a run when none is chosen.
inline constexpr const FormatRow& default_format = format_named("pretty");

}  // namespace runner::report
