#include <algorithm>
#include <array>
#include <cstddef>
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

#include "options/options.hpp"
#include "options/settings.hpp"
#include "options/table.hpp"
#include "text/utf8.hpp"

namespace runner::options {
namespace {

constexpr std::string_view experimental_suffix =
    " only accepted with -Z unstable-options (which needs CORVANE_TEST_UNSTABLE set)";

// Every occurrence of every option, before any of them is judged.
struct CommandLine {
  std::array<std::vector<std::string>, option_count> values;  // flags: one "" per occurrence
  std::vector<std::string> filters;

  void record(OptionId id, std::string_view value) {
    values[static_cast<std::size_t>(id)].emplace_back(value);
  }
  [[nodiscard]] std::size_t count(OptionId id) const {
    return values[static_cast<std::size_t>(id)].size();
  }
  [[nodiscard]] bool has(OptionId id) const { return count(id) != 0; }
  [[nodiscard]] const std::string* value(OptionId id) const {
    const auto& v = values[static_cast<std::size_t>(id)];
    return v.empty() ? nullptr : &v.front();
  }
};

UsageError usage(std::initializer_list<std::string_view> parts) {
  return {concat(parts)};
}

// The length of the character at `i`; the arguments are known to be valid UTF-8 here.
std::size_t code_point_length(std::string_view s, std::size_t i) noexcept {
  return text::decode(s.substr(i)).length;
}

const OptionSpec* find_short(std::string_view letter) noexcept {
  if (letter.size() != 1) return nullptr;
  for (const auto& spec : option_table) {
    if (spec.short_name != 0 && spec.short_name == letter.front()) return &spec;
  }
  return nullptr;
}

const OptionSpec* find_long(std::string_view name) noexcept {
  for (const auto& spec : option_table) {
    if (!spec.long_name.empty() && spec.long_name == name) return &spec;
  }
  return nullptr;
}

std::string_view shown_name(const OptionSpec& spec) noexcept {
  return spec.long_name.empty() ? std::string_view(&spec.short_name, 1) : spec.long_name;
}

// A value-taking option without an attached value takes the next argument, if any.
std::expected<void, UsageError> take_next(std::span<const std::string> args, std::size_t& i,
                                          const OptionSpec& spec, std::string_view written,
                                          CommandLine& line) {
  if (i + 1 >= args.size()) {
    return std::unexpected(usage({"Argument to option '", written, "' missing"}));
  }
  line.record(spec.id, args[++i]);
  return {};
}

std::expected<void, UsageError> read_long(std::span<const std::string> args, std::size_t& i,
                                          CommandLine& line) {
  const std::string_view body = std::string_view(args[i]).substr(2);
  const auto eq = body.find('=');
  const std::string_view name = body.substr(0, eq);
  // "--q" is "-q": a one-character name means the short form of that letter.
  const bool one_character = !name.empty() && code_point_length(name, 0) == name.size();
  const OptionSpec* spec = one_character ? find_short(name) : find_long(name);
  if (spec == nullptr) return std::unexpected(usage({"Unrecognized option: '", name, "'"}));
  if (spec->arity == Arity::flag) {
    if (eq != std::string_view::npos) {
      return std::unexpected(usage({"Option '", name, "' does not take an argument"}));
    }
    line.record(spec->id, "");
    return {};
  }
  if (eq != std::string_view::npos) {
    line.record(spec->id, body.substr(eq + 1));
    return {};
  }
  return take_next(args, i, *spec, name, line);
}

std::expected<void, UsageError> read_short_group(std::span<const std::string> args, std::size_t& i,
                                                 CommandLine& line) {
  const std::string_view group = args[i];
  for (std::size_t pos = 1; pos < group.size();) {
    const std::string_view letter = group.substr(pos, code_point_length(group, pos));
    const OptionSpec* spec = find_short(letter);
    if (spec == nullptr) return std::unexpected(usage({"Unrecognized option: '", letter, "'"}));
    pos += letter.size();
    if (spec->arity == Arity::flag) {
      line.record(spec->id, "");
      continue;
    }
    if (pos < group.size()) {
      line.record(spec->id, group.substr(pos));
      return {};
    }
    return take_next(args, i, *spec, letter, line);
  }
  return {};
}

std::expected<CommandLine, UsageError> read_command_line(std::span<const std::string> args) {
  CommandLine line;
  bool options_ended = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 2 || arg.front() != '-') {
      line.filters.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    auto read = arg[1] == '-' ? read_long(args, i, line) : read_short_group(args, i, line);
    if (!read) return std::unexpected(std::move(read.error()));
  }
  return line;
}

std::optional<ColorMode> color_named(std::string_view value) noexcept {
  if (value == "auto") return ColorMode::automatic;
  if (value == "always") return ColorMode::always;
  if (value == "never") return ColorMode::never;
  return std::nullopt;
}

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
  CommandLine& line = *read;

  for (const auto& spec : option_table) {
    if (spec.arity != Arity::repeatable && line.count(spec.id) > 1) {
      return usage({"Option '", shown_name(spec), "' given more than once"});
    }
  }

  if (line.has(OptionId::help)) return HelpRequested{};

  bool experimental = false;
  if (const std::string* z = line.value(OptionId::unstable)) {
    if (!read_setting(env, unstable_setting)) {
      return usage({"the option `Z` is only accepted when ", unstable_setting, " is set"});
    }
    if (*z != "unstable-options") return usage({"Unrecognized option to `Z`"});
    experimental = true;
  }

  if (!experimental) {
    for (const OptionId id : {OptionId::force_run_in_process, OptionId::exclude_expected_failures,
                              OptionId::fail_fast, OptionId::report_time, OptionId::ensure_time}) {
      if (line.has(id)) {
        return usage({"The \"", spec_of(id).long_name, "\" flag is", experimental_suffix});
      }
    }
  }

  RunnerOptions options;

  if (line.has(OptionId::report_time) || line.has(OptionId::ensure_time)) {
    auto limits = time_limits_setting(env, line.has(OptionId::ensure_time));
    if (!limits) return std::move(limits.error());
    options.time_limits = *limits;
  }

  if (line.has(OptionId::shuffle)) {
    if (!experimental) return usage({"The \"shuffle\" flag is", experimental_suffix});
    options.shuffle = true;
  } else if (experimental) {
    options.shuffle = shuffle_on_setting(env);
  }

  // Gated before the value is looked at: an unusable seed is not news without -Z.
  if (const std::string* seed = line.value(OptionId::shuffle_seed)) {
    if (!experimental) return usage({"The \"shuffle-seed\" option is", experimental_suffix});
    const auto n = parse_unsigned(*seed, std::numeric_limits<std::uint64_t>::max());
    if (!n) return usage({"argument for --shuffle-seed must be a number (error: ", n.error(), ")"});
    options.shuffle_seed = *n;
  } else if (experimental) {
    auto setting = shuffle_seed_setting(env);
    if (!setting) return std::move(setting.error());
    options.shuffle_seed = *setting;
  }

  if (line.has(OptionId::include_ignored) && line.has(OptionId::ignored)) {
    return usage({"the options --include-ignored and --ignored are mutually exclusive"});
  }
  if (line.has(OptionId::include_ignored)) options.ignored_selection = IgnoredSelection::include;
  if (line.has(OptionId::ignored)) options.ignored_selection = IgnoredSelection::only;

  options.no_capture =
      line.has(OptionId::no_capture) || line.has(OptionId::nocapture) || capture_off_setting(env);

  if (const std::string* threads = line.value(OptionId::test_threads)) {
    const auto n = parse_unsigned(*threads, std::numeric_limits<std::size_t>::max());
    if (!n) {
      return usage({"argument for --test-threads must be a number > 0 (error: ", n.error(), ")"});
    }
    if (*n == 0) return usage({"argument for --test-threads must not be 0"});
    options.test_threads = static_cast<std::size_t>(*n);
  }

  if (const std::string* color = line.value(OptionId::color)) {
    const auto mode = color_named(*color);
    if (!mode) {
      return usage({"argument for --color must be auto, always, or never (was ", *color, ")"});
    }
    options.color = *mode;
  }

  if (const std::string* format = line.value(OptionId::format)) {
    if (*format == "pretty") {
      options.format = Format::pretty;
    } else if (*format == "terse") {
      options.format = Format::terse;
    } else if (*format == "json" || *format == "junit") {
      if (!experimental) return usage({"The \"", *format, "\" format is", experimental_suffix});
      options.format = *format == "json" ? Format::json : Format::junit;
    } else {
      return usage(
          {"argument for --format must be pretty, terse, json or junit (was ", *format, ")"});
    }
  } else if (line.has(OptionId::quiet)) {
    options.format = Format::terse;
  }

  options.list = line.has(OptionId::list);
  options.filters = std::move(line.filters);
  options.exact = line.has(OptionId::exact);
  options.skip = std::move(line.values[static_cast<std::size_t>(OptionId::skip)]);
  options.exclude_expected_failures = line.has(OptionId::exclude_expected_failures);
  options.force_run_in_process = line.has(OptionId::force_run_in_process);
  options.run_benchmarks = line.has(OptionId::bench);
  options.run_checks = !options.run_benchmarks || line.has(OptionId::test);
  if (const std::string* path = line.value(OptionId::logfile)) options.logfile = *path;
  options.show_output = line.has(OptionId::show_output);
  options.fail_fast = line.has(OptionId::fail_fast);
  return options;
}

}  // namespace runner::options
