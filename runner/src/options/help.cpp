#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "options/options.hpp"
#include "options/settings.hpp"
#include "options/table.hpp"

namespace runner::options {
namespace {

constexpr std::size_t description_column = 24;
constexpr std::size_t description_width = 54;

// The short-form column exists only when some option has a short form.
constexpr bool any_short_form =
    std::ranges::any_of(option_table, [](const OptionSpec& spec) { return spec.short_name != 0; });

// The explanatory text around the name of the capture setting.
constexpr std::string_view explanation_before_capture_setting =
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag or by setting ";
constexpr std::string_view explanation_after_capture_setting =
    " to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n"
    "    body()           - A plain check: the entry's body takes no arguments\n"
    "                       and the check passes when the body returns.\n"
    "    body(measure)    - A benchmark: the body takes one argument, the\n"
    "                       measuring object.\n"
    "    expected_failure - The check passes only if its body fails; given a\n"
    "                       message fragment, the failure message must also\n"
    "                       contain it.\n"
    "    ignored          - Normal runs skip the entry; --ignored or\n"
    "                       --include-ignored run it.\n";

bool is_space(char c) noexcept {
  return c == ' ' || c == '\t';
}

// Each help line on its own: words joined by single spaces into rows of at most
// `description_width` characters, an overlong word alone on its row.
std::string reflow(std::string_view help) {
  const std::string separator = "\n" + std::string(description_column, ' ');
  std::string out;
  bool first_row = true;
  auto start_row = [&] {
    if (!first_row) out += separator;
    first_row = false;
  };
  while (!help.empty()) {
    const auto end = help.find('\n');
    std::string_view line = help.substr(0, end);
    help = end == std::string_view::npos ? std::string_view{} : help.substr(end + 1);
    std::size_t row_length = 0;
    while (!line.empty()) {
      const auto word_start = std::ranges::find_if_not(line, is_space) - line.begin();
      line.remove_prefix(static_cast<std::size_t>(word_start));
      if (line.empty()) break;
      const auto word_length =
          static_cast<std::size_t>(std::ranges::find_if(line, is_space) - line.begin());
      const std::string_view word = line.substr(0, word_length);
      line.remove_prefix(word_length);
      if (row_length != 0 && row_length + 1 + word.size() <= description_width) {
        out += ' ';
        row_length += 1;
      } else {
        start_row();
        row_length = 0;
      }
      out += word;
      row_length += word.size();
    }
  }
  return out;
}

// A choice of words shows them all as its value name.
std::string value_name(const OptionSpec& spec) {
  if (spec.choices.empty()) return std::string(spec.value_name);
  std::string out;
  for (const Choice& choice : spec.choices) {
    if (!out.empty()) out += '|';
    out += choice.word;
  }
  return out;
}

void append_row(std::string& out, const OptionSpec& spec) {
  std::string row = "    ";
  if (spec.short_name != 0) {
    row += '-';
    row += spec.short_name;
    row += spec.long_name.empty() ? " " : ", ";
  } else if (any_short_form) {
    row += "    ";
  }
  if (!spec.long_name.empty()) {
    row += "--";
    row += spec.long_name;
    row += ' ';
  }
  row += value_name(spec);
  if (row.size() < description_column) {
    row.append(description_column - row.size(), ' ');
  } else {
    row += '\n';
    row.append(description_column, ' ');
  }
  row += reflow(spec.help);
  row += '\n';
  out += row;
}

}  // namespace

std::string help_text(std::string_view program) {
  std::string out = "Usage: ";
  out += program;
  out += " [OPTIONS] [FILTERS...]\n\nOptions:\n";
  for (const auto& spec : option_table) {
    if (spec.listed) append_row(out, spec);
  }
  out += "\n\n";
  out += explanation_before_capture_setting;
  out += nocapture_setting;
  out += explanation_after_capture_setting;
  return out;
}

}  // namespace runner::options
