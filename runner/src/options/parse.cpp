#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "options/command_line.hpp"
#include "options/options.hpp"
#include "options/settings.hpp"
#include "options/table.hpp"
#include "text/utf8.hpp"

namespace runner::options {
namespace {

// The options that the passes below name.
constexpr const OptionSpec& help_option = option_named("help");
constexpr const OptionSpec& unstable_option = option_named("Z");
constexpr const OptionSpec& report_time_option = option_named("report-time");
constexpr const OptionSpec& ensure_time_option = option_named("ensure-time");
constexpr const OptionSpec& shuffle_option = option_named("shuffle");
constexpr const OptionSpec& shuffle_seed_option = option_named("shuffle-seed");
constexpr const OptionSpec& include_ignored_option = option_named("include-ignored");
constexpr const OptionSpec& ignored_option = option_named("ignored");
constexpr const OptionSpec& no_capture_option = option_named("no-capture");
constexpr const OptionSpec& nocapture_option = option_named("nocapture");
constexpr const OptionSpec& format_option = option_named("format");
constexpr const OptionSpec& quiet_option = option_named("quiet");
constexpr const OptionSpec& test_option = option_named("test");

// Every refusal of an experimental option or value: `kind` is "flag", "option", or for a
// value the name of its option.
UsageError experimental_only(std::string_view name, std::string_view kind) {
  return usage({"The \"", name, "\" ", kind, " is only accepted with -Z ", unstable_options,
                " (which needs ", unstable_setting, " set)"});
}

// `text` as the row of `spec` says to check it; a choice marked experimental needs `unlocked`.
std::expected<CheckedValue, UsageError> checked_value(const OptionSpec& spec, std::string_view text,
                                                      bool unlocked) {
  const auto bad = [&spec](std::initializer_list<std::string_view> must) {
    return std::unexpected(usage({"argument for --", spec.long_name, " must ", concat(must)}));
  };
  switch (spec.check) {
    case ValueCheck::none:
    case ValueCheck::text:
      break;
    case ValueCheck::number: {
      const auto n = parse_unsigned(text, std::numeric_limits<std::uint64_t>::max());
      if (!n) return bad({"be a number (error: ", n.error(), ")"});
      return CheckedValue{text, *n};
    }
    case ValueCheck::nonzero_word: {
      const auto n = parse_unsigned(text, std::numeric_limits<std::size_t>::max());
      if (!n) return bad({"be a number > 0 (error: ", n.error(), ")"});
      if (*n == 0) return bad({"not be 0"});
      return CheckedValue{text, *n};
    }
    case ValueCheck::one_of:
      for (const Choice& choice : spec.choices) {
        if (choice.word != text) continue;
        if (choice.experimental && !unlocked) {
          return std::unexpected(experimental_only(choice.word, spec.long_name));
        }
        return CheckedValue{text, choice.value};
      }
      return bad({"be ", spec.choices_phrase, " (was ", text, ")"});
  }
  return CheckedValue{text};
}

// What parsing has found so far; each pass below reads it and adds to it.
struct Parsing {
  CommandLine line;
  const EnvLookup& env;
  bool unlocked = false;  // -Z unstable-options, with the gate setting present
  RunnerOptions options;

  // The refusal of `spec` when it is experimental and nothing unlocked it.
  [[nodiscard]] std::optional<UsageError> refusal(const OptionSpec& spec) const {
    if (spec.gate == Gate::none || unlocked) return std::nullopt;
    return experimental_only(spec.long_name, spec.arity == Arity::flag ? "flag" : "option");
  }
};

// The outcome that ends parsing, or nothing when the next pass is to run.
using Stop = std::optional<ParseOutcome>;

Stop refuse_duplicates(Parsing& p) {
  for (const auto& spec : option_table) {
    if (spec.arity != Arity::repeatable && p.line.of(spec).size() > 1) {
      return usage({"Option '", shown_name(spec), "' given more than once"});
    }
  }
  return std::nullopt;
}

Stop help_wanted(Parsing& p) {
  if (p.line.has(help_option)) return HelpRequested{};
  return std::nullopt;
}

Stop unlock(Parsing& p) {
  const std::string* z = p.line.value(unstable_option);
  if (z == nullptr) return std::nullopt;
  if (!read_setting(p.env, unstable_setting)) {
    return usage({"the option `Z` is only accepted when ", unstable_setting, " is set"});
  }
  if (*z != unstable_options) return usage({"Unrecognized option to `Z`"});
  p.unlocked = true;
  return std::nullopt;
}

Stop refuse_gated_flags(Parsing& p) {
  for (const auto& spec : option_table) {
    if (spec.gate != Gate::up_front || !p.line.has(spec)) continue;
    if (auto refused = p.refusal(spec)) return std::move(*refused);
  }
  return std::nullopt;
}

Stop time_limits(Parsing& p) {
  if (!p.line.has(report_time_option) && !p.line.has(ensure_time_option)) return std::nullopt;
  auto limits = time_limits_setting(p.env, p.line.has(ensure_time_option));
  if (!limits) return std::move(limits.error());
  p.options.time_limits = *limits;
  return std::nullopt;
}

Stop shuffle(Parsing& p) {
  if (p.line.has(shuffle_option)) {
    if (auto refused = p.refusal(shuffle_option)) return std::move(*refused);
    p.options.shuffle = true;
  } else if (p.unlocked) {
    p.options.shuffle = shuffle_on_setting(p.env);
  }
  return std::nullopt;
}

// Gated before the value is looked at: an unusable seed is not news without -Z.
Stop shuffle_seed(Parsing& p) {
  if (const std::string* given = p.line.value(shuffle_seed_option)) {
    if (auto refused = p.refusal(shuffle_seed_option)) return std::move(*refused);
    const auto seed = checked_value(shuffle_seed_option, *given, p.unlocked);
    if (!seed) return seed.error();
    p.options.shuffle_seed = seed->number;
  } else if (p.unlocked) {
    auto setting = shuffle_seed_setting(p.env);
    if (!setting) return std::move(setting.error());
    p.options.shuffle_seed = *setting;
  }
  return std::nullopt;
}

Stop ignored_selection(Parsing& p) {
  const bool include = p.line.has(include_ignored_option);
  const bool only = p.line.has(ignored_option);
  if (include && only) {
    return usage({"the options --include-ignored and --ignored are mutually exclusive"});
  }
  if (include) p.options.ignored_selection = IgnoredSelection::include;
  if (only) p.options.ignored_selection = IgnoredSelection::only;
  return std::nullopt;
}

Stop capture(Parsing& p) {
  p.options.no_capture =
      p.line.has(no_capture_option) || p.line.has(nocapture_option) || capture_off_setting(p.env);
  return std::nullopt;
}

// Every row with a store, in table order; so --test-threads, --color and --format are
// checked in that order.
Stop stored_values(Parsing& p) {
  for (const auto& spec : option_table) {
    if (spec.store == nullptr) continue;
    for (const std::string& given : p.line.of(spec)) {
      const auto value = checked_value(spec, given, p.unlocked);
      if (!value) return value.error();
      spec.store(p.options, *value);
    }
  }
  return std::nullopt;
}
static_assert(row_of(option_named("test-threads")) < row_of(option_named("color")) &&
                  row_of(option_named("color")) < row_of(format_option),
              "--test-threads is checked before --color, and --color before --format");

Stop the_rest(Parsing& p) {
  // An explicit --format wins over --quiet.
  if (p.line.has(quiet_option) && !p.line.has(format_option)) {
    p.options.format = &report::format_named("terse");
  }
  p.options.run_checks = !p.options.run_benchmarks || p.line.has(test_option);
  p.options.filters = std::move(p.line.filters);
  return std::nullopt;
}

// After the command line is read, in this order; the first pass to stop parsing decides.
// clang-format off
constexpr std::array passes{
    refuse_duplicates,
    help_wanted,
    unlock,
    refuse_gated_flags,
    time_limits,
    shuffle,
    shuffle_seed,
    ignored_selection,
    capture,
    stored_values,
    the_rest,
};
// clang-format on

}  // namespace

ParseOutcome parse(std::span<const std::string> args, const EnvLookup& env) {
  for (const auto& arg : args) {
    if (!text::is_valid_utf8(arg)) {
      return RuntimeFailure{
          concat({"argument is not valid Unicode: \"", text::to_valid_utf8(arg), "\""}),
          std::source_location::current()};
    }
  }
  auto read = read_command_line(args);
  if (!read) return std::move(read.error());
  Parsing parsing{std::move(*read), env, false, {}};
  for (const auto pass : passes) {
    if (Stop stop = pass(parsing)) return std::move(*stop);
  }
  return std::move(parsing.options);
}

}  // namespace runner::options
