// The runner's command line and environment settings.
//
// Input: pieces separated by NUL bytes. A piece that begins with 0x01 sets a setting: the
// next byte picks it ('0' gate, '1' capture, '2' shuffle, '3' shuffle seed, '4' unit time,
// '5' integration time, '6' documentation-example time, '7' thread count, '8' stack size;
// other bytes wrap around) and the rest is its value. Every other piece is an argument, the
// first the program path.
//
// The properties are those that can be judged from the input without a second parser:
// what an outcome claims must be backed by the arguments and settings that were given, and
// an argument that nothing can take as a value must have its effect.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "options/options.hpp"
#include "options/table.hpp"
#include "options_summary.hpp"
#include "support.hpp"
#include "text/utf8.hpp"

namespace {

namespace opt = runner::options;
using fuzz::require;

constexpr std::string_view gate = "CORVANE_TEST_UNSTABLE";
constexpr std::string_view capture = "CORVANE_TEST_NOCAPTURE";
constexpr std::string_view shuffle = "CORVANE_TEST_SHUFFLE";
constexpr std::string_view shuffle_seed = "CORVANE_TEST_SHUFFLE_SEED";
constexpr std::string_view time_unit = "CORVANE_TEST_TIME_UNIT";
constexpr std::string_view time_integration = "CORVANE_TEST_TIME_INTEGRATION";
constexpr std::string_view time_doc_example = "CORVANE_TEST_TIME_DOC_EXAMPLE";
constexpr std::string_view threads = "CORVANE_TEST_THREADS";
constexpr std::string_view stack_size = "CORVANE_TEST_STACK_SIZE";

constexpr std::array<std::string_view, 9> setting_names = {
    gate,    capture,   shuffle, shuffle_seed, time_unit, time_integration, time_doc_example,
    threads, stack_size};
constexpr std::array<std::string_view, 3> time_settings = {time_unit, time_integration,
                                                           time_doc_example};

constexpr std::string_view experimental_suffix =
    " only accepted with -Z unstable-options (which needs CORVANE_TEST_UNSTABLE set)";
constexpr std::array<std::string_view, 3> number_reasons = {
    "cannot parse integer from empty string", "invalid digit found in string",
    "number too large to fit in target type"};

struct Input {
  std::vector<std::string> args;
  std::map<std::string, std::string, std::less<>> env;
};

Input split(std::string_view data) {
  Input in;
  if (data.empty()) return in;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(data.find('\0', start), data.size());
    const std::string_view piece = data.substr(start, end - start);
    if (piece.size() >= 2 && piece[0] == '\x01') {
      const auto pick = static_cast<unsigned char>(piece[1] - '0');
      in.env[std::string(setting_names[pick % setting_names.size()])] =
          std::string(piece.substr(2));
    } else {
      in.args.emplace_back(piece);
    }
    if (end == data.size()) break;
    start = end + 1;
  }
  return in;
}

// The environment of the input, noting every name that is looked up.
struct Environment {
  const Input& in;
  std::vector<std::string> asked;

  opt::EnvLookup lookup() {
    return [this](std::string_view name) -> std::optional<std::string> {
      asked.emplace_back(name);
      const auto it = in.env.find(name);
      if (it == in.env.end()) return std::nullopt;
      return it->second;
    };
  }
  [[nodiscard]] bool was_asked(std::string_view name) const {
    return std::ranges::find(asked, name) != asked.end();
  }
  // A value that is not valid text counts as absent.
  [[nodiscard]] std::optional<std::string_view> usable(std::string_view name) const {
    const auto it = in.env.find(name);
    if (it == in.env.end() || !fuzz::well_formed(it->second)) return std::nullopt;
    return it->second;
  }
};

// An optional "+", then one or more ASCII digits, with a value of at most `max`.
std::optional<std::uint64_t> decimal(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t max_word = std::numeric_limits<std::size_t>::max();

// A time setting: absent, a usable pair, or bad in one of three ways.
struct TimeSetting {
  enum { absent, pair, no_comma, not_number, descending } state = absent;
  runner::report::ThresholdPair value{};
  std::string_view bad_part;
};

TimeSetting time_setting(const Environment& env, std::string_view name) {
  const auto text = env.usable(name);
  if (!text) return {};
  const std::size_t comma = text->find(',');
  if (comma == std::string_view::npos) return {TimeSetting::no_comma, {}, {}};
  const std::string_view warn_text = text->substr(0, comma);
  const std::string_view critical_text = text->substr(comma + 1);
  const auto warn = decimal(warn_text, max_u64);
  if (!warn) return {TimeSetting::not_number, {}, warn_text};
  const auto critical = decimal(critical_text, max_u64);
  if (!critical) return {TimeSetting::not_number, {}, critical_text};
  if (*critical < *warn) return {TimeSetting::descending, {}, {}};
  return {TimeSetting::pair, {*warn, *critical}, {}};
}

struct Arguments {
  const std::vector<std::string>& all;

  [[nodiscard]] bool any(auto&& predicate) const {
    return all.size() > 1 && std::any_of(all.begin() + 1, all.end(), predicate);
  }
  [[nodiscard]] bool has(std::string_view arg) const {
    return any([&](const std::string& a) { return a == arg; });
  }
  [[nodiscard]] bool has_prefix(std::string_view prefix) const {
    return any([&](const std::string& a) { return a.starts_with(prefix); });
  }
  // A short group: "-" and at least one more character, not "--...".
  [[nodiscard]] bool has_short_letter(char letter) const {
    return any([&](const std::string& a) {
      return a.size() >= 2 && a[0] == '-' && a[1] != '-' && a.find(letter) != std::string::npos;
    });
  }
  // Argument `i` is read as an option or a free argument, never taken as a value: nothing
  // before it ended the options, and the argument before it cannot take a value.
  [[nodiscard]] bool read_fresh(std::size_t i) const {
    for (std::size_t j = 1; j < i; ++j) {
      if (all[j] == "--") return false;
    }
    return i == 1 || all[i - 1].size() < 2 || all[i - 1][0] != '-';
  }
  // Some argument at which nothing can have taken it as a value is exactly `arg`.
  [[nodiscard]] bool has_fresh(std::string_view arg) const {
    for (std::size_t i = 1; i < all.size(); ++i) {
      if (all[i] == arg && read_fresh(i)) return true;
    }
    return false;
  }
  // Some argument gives a value for which `holds`: the argument itself, which a value-taking
  // option before it may have taken, or the text after "--name=".
  [[nodiscard]] bool gives_value(std::string_view option, auto&& holds) const {
    return any([&](const std::string& a) {
      const std::string_view arg = a;
      if (holds(arg)) return true;
      return arg.starts_with(option) && arg.substr(option.size()).starts_with('=') &&
             holds(arg.substr(option.size() + 1));
    });
  }
  // "-Z unstable-options" may have been given, in any spelling.
  [[nodiscard]] bool may_unlock() const {
    for (std::size_t i = 1; i < all.size(); ++i) {
      const std::string& a = all[i];
      if (a.size() < 2 || a[0] != '-') continue;
      if (a.ends_with("Zunstable-options") || a == "--Z=unstable-options") return true;
      if ((a.ends_with('Z')) && i + 1 < all.size() && all[i + 1] == "unstable-options") {
        return true;
      }
    }
    return false;
  }
};

// Every field but the filters.
bool same_but_filters(opt::RunnerOptions a, opt::RunnerOptions b) {
  a.filters.clear();
  b.filters.clear();
  return test_support::options_summary(a) == test_support::options_summary(b);
}

bool same_outcome(const opt::ParseOutcome& a, const opt::ParseOutcome& b) {
  if (a.index() != b.index()) return false;
  if (const auto* u = std::get_if<opt::UsageError>(&a)) {
    return u->message == std::get<opt::UsageError>(b).message;
  }
  if (const auto* f = std::get_if<opt::RuntimeFailure>(&a)) {
    const auto& g = std::get<opt::RuntimeFailure>(b);
    return f->message == g.message && f->where.line() == g.where.line() &&
           std::strcmp(f->where.file_name(), g.where.file_name()) == 0;
  }
  if (const auto* o = std::get_if<opt::RunnerOptions>(&a)) {
    const auto& p = std::get<opt::RunnerOptions>(b);
    return test_support::options_summary(*o) == test_support::options_summary(p);
  }
  return true;
}

opt::ParseOutcome parse_catching(const std::vector<std::string>& args, Environment& env) {
  try {
    return opt::parse(args, env.lookup());
  } catch (const std::exception& e) {
    fuzz::fail("parse never throws", e.what());
  } catch (...) {
    fuzz::fail("parse never throws");
  }
}

// `text` is `prefix`, a part, then `suffix`; the part is returned.
std::optional<std::string_view> between(std::string_view text, std::string_view prefix,
                                        std::string_view suffix) {
  if (text.size() < prefix.size() + suffix.size()) return std::nullopt;
  if (!text.starts_with(prefix) || !text.ends_with(suffix)) return std::nullopt;
  return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
}

bool is_number_reason(std::string_view reason) {
  return std::ranges::find(number_reasons, reason) != number_reasons.end();
}

// What the option table says of a name: the options themselves are its rows, whose shapes
// the parser's unit tests and the help hold; the properties here are the parser's agreement
// with them.
bool has_row(auto&& holds) {
  return std::ranges::any_of(opt::option_table, holds);
}
bool is_long_name(std::string_view name) {
  return !name.empty() && has_row([&](const opt::OptionSpec& s) { return s.long_name == name; });
}
bool is_short_letter(std::string_view name) {
  return name.size() == 1 && has_row([&](const opt::OptionSpec& s) {
           return s.short_name != 0 && s.short_name == name[0];
         });
}
// Named as the messages name it: by its long form, or by its letter when it has none.
bool takes_value(std::string_view name) {
  return has_row([&](const opt::OptionSpec& s) {
    return opt::shown_name(s) == name && s.arity != opt::Arity::flag;
  });
}
bool is_flag(std::string_view name) {
  return has_row([&](const opt::OptionSpec& s) {
    const bool named = s.long_name == name || (name.size() == 1 && s.short_name == name[0]);
    return named && s.arity == opt::Arity::flag;
  });
}
bool is_single(std::string_view name) {
  return has_row([&](const opt::OptionSpec& s) {
    return opt::shown_name(s) == name && s.arity != opt::Arity::repeatable;
  });
}
bool is_gated_flag(std::string_view name) {
  return has_row([&](const opt::OptionSpec& s) {
    return s.long_name == name && s.arity == opt::Arity::flag && s.gate != opt::Gate::none;
  });
}

// The usage error names only what the arguments hold, in one of the known messages.
void check_usage_error(const std::string& message, const Arguments& args, const Environment& env) {
  require(!message.empty(), "a usage error has a message");
  require(fuzz::well_formed(message), "a usage error message is valid UTF-8", message);
  const bool args_break_lines =
      args.any([](const std::string& a) { return a.find_first_of("\r\n") != std::string::npos; });
  require(args_break_lines || message.find_first_of("\r\n") == std::string::npos,
          "a line break in a usage error comes from an argument", message);

  if (const auto name = between(message, "Unrecognized option: '", "'")) {
    const auto first = fuzz::decode_one(*name);
    const bool one_letter = first && first->length == name->size();
    require(one_letter ? !is_short_letter(*name) : !is_long_name(*name),
            "an unrecognized option is none of the table", message);
    const bool written =
        args.has(std::string("--") + std::string(*name)) ||
        args.has_prefix(std::string("--") + std::string(*name) + "=") ||
        (one_letter && args.any([&](const std::string& a) {
          return a.size() >= 2 && a[0] == '-' && a[1] != '-' && a.find(*name) != std::string::npos;
        }));
    require(written, "an unrecognized option was written", message);
    return;
  }
  if (const auto name = between(message, "Argument to option '", "' missing")) {
    require(takes_value(*name), "a missing argument belongs to a value-taking option", message);
    const std::string& last = args.all.back();
    require(last.starts_with('-') && last.ends_with(*name),
            "the option missing its value is the last argument", message);
    return;
  }
  if (const auto name = between(message, "Option '", "' does not take an argument")) {
    require(is_flag(*name), "only a flag refuses an argument", message);
    require(args.has_prefix(std::string("--") + std::string(*name) + "="),
            "a flag was given a value with =", message);
    return;
  }
  if (const auto name = between(message, "Option '", "' given more than once")) {
    require(is_single(*name), "a repeated option is named by its long form", message);
    return;
  }
  if (message == "the option `Z` is only accepted when CORVANE_TEST_UNSTABLE is set") {
    require(!env.usable(gate), "the gate message means the gate setting is absent", message);
    return;
  }
  if (message == "Unrecognized option to `Z`") {
    require(env.usable(gate).has_value(), "-Z is judged only with the gate setting", message);
    return;
  }
  if (const auto name = between(message, "The \"",
                                std::string("\" flag is") + std::string(experimental_suffix))) {
    require(is_gated_flag(*name), "only experimental flags are gated", message);
    require(args.has(std::string("--") + std::string(*name)), "a gated flag was given", message);
    return;
  }
  if (message == std::string("The \"shuffle-seed\" option is") + std::string(experimental_suffix)) {
    require(args.has_prefix("--shuffle-seed"), "a gated option was given", message);
    return;
  }
  if (const auto name = between(message, "The \"",
                                std::string("\" format is") + std::string(experimental_suffix))) {
    const auto row =
        std::ranges::find(runner::report::format_table, *name, &runner::report::FormatRow::word);
    require(row != runner::report::format_table.end() && row->experimental,
            "only experimental formats are gated", message);
    return;
  }
  if (const auto reason =
          between(message, "argument for --shuffle-seed must be a number (error: ", ")")) {
    require(is_number_reason(*reason), "the number error has a known reason", message);
    return;
  }
  if (const auto reason =
          between(message, "argument for --test-threads must be a number > 0 (error: ", ")")) {
    require(is_number_reason(*reason), "the number error has a known reason", message);
    return;
  }
  if (message == "argument for --test-threads must not be 0" ||
      message == "the options --include-ignored and --ignored are mutually exclusive") {
    return;
  }
  if (const auto value =
          between(message, "argument for --color must be auto, always, or never (was ", ")")) {
    require(*value != "auto" && *value != "always" && *value != "never",
            "a colour word is never refused", message);
    return;
  }
  if (const auto value =
          between(message,
                  "argument for --format must be " +
                      std::string(opt::option_named("format").choices_phrase) + " (was ",
                  ")")) {
    require(
        std::ranges::find(runner::report::format_table, *value, &runner::report::FormatRow::word) ==
            runner::report::format_table.end(),
        "a format word is never refused", message);
    return;
  }
  fuzz::fail("a usage error is one of the known messages", message);
}

void check_runtime_failure(const std::string& message, const Arguments& args,
                           const Environment& env) {
  // The program path counts as an argument here.
  const auto bad =
      std::ranges::find_if(args.all, [](const std::string& a) { return !fuzz::well_formed(a); });
  if (bad != args.all.end()) {
    const std::string want = "argument is not valid Unicode: \"" + text::to_valid_utf8(*bad) + "\"";
    require(message == want, "an argument that is not text is reported first", message, want);
    return;
  }
  if (message.starts_with("CORVANE_TEST_SHUFFLE_SEED")) {
    const auto seed = env.usable(shuffle_seed);
    require(seed.has_value(), "a bad seed setting was given", message);
    require(!decimal(*seed, max_u64), "a seed setting that reads as a number is accepted", message);
    const std::string want =
        "CORVANE_TEST_SHUFFLE_SEED is `" + std::string(*seed) + "`, should be a number.";
    require(message == want, "the seed setting message quotes the value", message, want);
    require(env.usable(gate) && args.may_unlock(), "the seed setting needs the experimental gate",
            message);
    return;
  }
  require(args.has("--report-time") || args.has("--ensure-time"),
          "time settings are read only for --report-time or --ensure-time", message);
  for (const std::string_view name : time_settings) {
    const TimeSetting t = time_setting(env, name);
    const std::string n(name);
    switch (t.state) {
      case TimeSetting::absent:
      case TimeSetting::pair:
        continue;
      case TimeSetting::no_comma:
        require(message == "Duration variable " + n +
                               " expected to have 2 numbers separated by comma, but got " +
                               std::string(*env.usable(name)),
                "the first bad time setting is reported", message);
        return;
      case TimeSetting::not_number:
        require(message == "Duration value in variable " + n +
                               " is expected to be a number, but got " + std::string(t.bad_part),
                "the first bad time setting is reported", message);
        return;
      case TimeSetting::descending:
        require(message == "Test execution warn time should be less or equal to the critical time",
                "the first bad time setting is reported", message);
        return;
    }
  }
  fuzz::fail("a runtime failure has a bad setting or argument behind it", message);
}

void check_options(const opt::RunnerOptions& o, const Arguments& args, const Environment& env) {
  const bool unlocked = env.usable(gate).has_value() && args.may_unlock();
  const bool experimental = o.format->experimental || o.exclude_expected_failures ||
                            o.force_run_in_process || o.fail_fast || o.time_limits || o.shuffle ||
                            o.shuffle_seed;
  require(!experimental || unlocked, "experimental results need -Z unstable-options and the gate");

  require(!o.test_threads || *o.test_threads != 0, "test_threads is never 0");
  require(!o.list || args.has("--list"), "list needs --list");
  require(!o.exact || args.has("--exact"), "exact needs --exact");
  require(!o.show_output || args.has("--show-output"), "show_output needs --show-output");
  require(!o.run_benchmarks || args.has("--bench"), "run_benchmarks needs --bench");
  require(o.run_checks || o.run_benchmarks, "checks are left out only for benchmarks");
  require(!o.fail_fast || args.has("--fail-fast"), "fail_fast needs --fail-fast");
  require(!o.exclude_expected_failures || args.has("--exclude-expected-failures"),
          "exclude_expected_failures needs its flag");
  require(!o.force_run_in_process || args.has("--force-run-in-process"),
          "force_run_in_process needs its flag");
  require(o.ignored_selection != opt::IgnoredSelection::include || args.has("--include-ignored"),
          "include needs --include-ignored");
  require(o.ignored_selection != opt::IgnoredSelection::only || args.has("--ignored"),
          "only needs --ignored");

  const auto capture_value = env.usable(capture);
  const bool capture_off = capture_value && *capture_value != "0";
  require(!o.no_capture || args.has("--no-capture") || args.has("--nocapture") || capture_off,
          "no_capture needs its flag or the capture setting");
  require(!capture_off || o.no_capture, "a capture setting other than \"0\" turns capture off");

  const auto shuffle_value = env.usable(shuffle);
  require(!o.shuffle || args.has("--shuffle") || (shuffle_value && *shuffle_value != "0"),
          "shuffle needs --shuffle or the shuffle setting");
  // Every value in the options was given, as an argument, after "--name=" or as a setting.
  if (o.shuffle_seed && !args.has_prefix("--shuffle-seed")) {
    const auto seed = env.usable(shuffle_seed);
    require(seed && decimal(*seed, max_u64) == o.shuffle_seed,
            "a seed without --shuffle-seed is the setting's");
  }
  if (o.shuffle_seed && args.has_prefix("--shuffle-seed")) {
    const auto seed = env.usable(shuffle_seed);
    const auto is_seed = [&](std::string_view v) { return decimal(v, max_u64) == o.shuffle_seed; };
    require((seed && is_seed(*seed)) || args.gives_value("--shuffle-seed", is_seed),
            "the seed is a number that was given");
  }
  if (o.test_threads) {
    const auto is_count = [&](std::string_view v) {
      return decimal(v, max_word) == o.test_threads;
    };
    require(args.gives_value("--test-threads", is_count),
            "test_threads is a number that was given");
  }
  if (o.logfile) {
    const auto is_path = [&](std::string_view v) { return v == *o.logfile; };
    require(args.gives_value("--logfile", is_path), "the logfile is a path that was given",
            *o.logfile);
  }
  for (const std::string& s : o.skip) {
    const auto is_skip = [&](std::string_view v) { return v == s; };
    require(args.gives_value("--skip", is_skip), "each skip value was given", s);
  }
  require(
      o.skip.size() <= static_cast<std::size_t>(std::ranges::count_if(
                           args.all, [](const std::string& a) { return a.starts_with("--skip"); })),
      "every skip value has its --skip");
  if (o.color != opt::ColorMode::automatic) {
    const std::string_view word = o.color == opt::ColorMode::always ? "always" : "never";
    require(args.any([&](const std::string& a) { return a.ends_with(word); }),
            "a colour mode was written");
  }
  if (o.format->word == "terse") {
    require(args.any([](const std::string& a) { return a.ends_with("terse"); }) ||
                args.has_short_letter('q') || args.has("--quiet") || args.has("--q"),
            "terse needs -q, --quiet or the format word");
  }

  // Filters come from the arguments, in order.
  std::size_t next = 1;
  for (const std::string& f : o.filters) {
    while (next < args.all.size() && args.all[next] != f) ++next;
    require(next < args.all.size(), "the filters are arguments, in command-line order", f);
    ++next;
    if (f.size() >= 2 && f[0] == '-') require(args.has("--"), "an option-like filter follows --");
  }
  std::vector<std::string> fresh_filters;
  bool ended = false;
  for (std::size_t i = 1; i < args.all.size(); ++i) {
    const std::string& a = args.all[i];
    if (ended) {
      fresh_filters.push_back(a);
    } else if (args.read_fresh(i) && a == "--") {
      ended = true;
    } else if (args.read_fresh(i) && (a.size() < 2 || a[0] != '-')) {
      fresh_filters.push_back(a);
    }
  }
  next = 0;
  for (const std::string& f : fresh_filters) {
    while (next < o.filters.size() && o.filters[next] != f) ++next;
    require(next < o.filters.size(), "a free argument is a filter", f);
    ++next;
  }

  // Time limits: present exactly when asked for, with each pair the setting's or the default.
  require(!o.time_limits || args.has("--report-time") || args.has("--ensure-time"),
          "time_limits need --report-time or --ensure-time");
  require(!(args.has_fresh("--report-time") || args.has_fresh("--ensure-time")) ||
              o.time_limits.has_value(),
          "--report-time and --ensure-time give time_limits");
  if (o.time_limits) {
    require(!o.time_limits->fail_on_critical || args.has("--ensure-time"),
            "fail_on_critical needs --ensure-time");
    require(!args.has_fresh("--ensure-time") || o.time_limits->fail_on_critical,
            "--ensure-time fails on the critical time");
    const runner::report::ThresholdPair defaults[] = {{50, 100}, {500, 1000}, {500, 1000}};
    const runner::report::ThresholdPair got[] = {o.time_limits->unit, o.time_limits->integration,
                                                 o.time_limits->doc_example};
    for (std::size_t k = 0; k < time_settings.size(); ++k) {
      const TimeSetting t = time_setting(env, time_settings[k]);
      require(t.state == TimeSetting::absent || t.state == TimeSetting::pair,
              "a bad time setting never yields options");
      const runner::report::ThresholdPair want =
          t.state == TimeSetting::pair ? t.value : defaults[k];
      require(got[k].warn_ms == want.warn_ms && got[k].critical_ms == want.critical_ms,
              "each pair is the setting's or the default", time_settings[k]);
    }
  }

  // Flags that nothing can have taken as a value have their effect.
  require(!args.has_fresh("--list") || o.list, "--list lists");
  require(!args.has_fresh("--exact") || o.exact, "--exact matches exactly");
  require(!args.has_fresh("--show-output") || o.show_output, "--show-output shows output");
  require(!args.has_fresh("--bench") || o.run_benchmarks, "--bench runs benchmarks");
  require(!args.has_fresh("--no-capture") || o.no_capture, "--no-capture turns capture off");
  require(!args.has_fresh("--nocapture") || o.no_capture, "--nocapture turns capture off");
  require(!args.has_fresh("--shuffle") || o.shuffle, "--shuffle shuffles");
  require(!args.has_fresh("--fail-fast") || o.fail_fast, "--fail-fast stops early");
  require(
      !args.has_fresh("--include-ignored") || o.ignored_selection == opt::IgnoredSelection::include,
      "--include-ignored includes");
  require(!args.has_fresh("--ignored") || o.ignored_selection == opt::IgnoredSelection::only,
          "--ignored selects only ignored entries");
  for (const auto& row : runner::report::format_table) {
    require(!args.has_fresh("--format=" + std::string(row.word)) || o.format == &row,
            "--format=WORD picks the format of that word", row.word);
  }
  require(!args.has_fresh("--color=never") || o.color == opt::ColorMode::never, "never colour");
}

// Arguments after a final "--" are filters and change nothing else.
void check_appended_filter(const Input& in, const opt::RunnerOptions& o) {
  if (in.args.empty()) return;
  std::vector<std::string> longer = in.args;
  const std::string extra = in.args.back() + "-extra";
  longer.emplace_back("--");
  longer.push_back(extra);
  Environment env{in, {}};
  const auto outcome = parse_catching(longer, env);
  const auto* p = std::get_if<opt::RunnerOptions>(&outcome);
  require(p != nullptr, "a trailing \"-- filter\" keeps the options valid");
  require(same_but_filters(o, *p), "a trailing \"-- filter\" changes only the filters");
  std::vector<std::string> once = o.filters;
  once.push_back(extra);
  std::vector<std::string> twice = o.filters;
  twice.emplace_back("--");
  twice.push_back(extra);
  require(p->filters == once || p->filters == twice, "the trailing filter is added");
}

void check_parse(const Input& in) {
  Environment env{in, {}};
  const Arguments args{in.args};
  const auto outcome = parse_catching(in.args, env);
  require(!outcome.valueless_by_exception(), "parse gives an outcome");

  Environment again_env{in, {}};
  require(same_outcome(outcome, parse_catching(in.args, again_env)),
          "parsing twice gives the same outcome");
  require(env.asked == again_env.asked, "parsing twice reads the same settings");

  require(!env.was_asked(threads) && !env.was_asked(stack_size),
          "parsing never reads the thread-count or stack-size setting");
  require(!env.was_asked(gate) ||
              args.any([](const std::string& a) { return a.find('Z') != std::string::npos; }),
          "the gate setting is read only for -Z");
  for (const auto name : time_settings) {
    require(!env.was_asked(name) || args.has("--report-time") || args.has("--ensure-time"),
            "time settings are read only for --report-time or --ensure-time", name);
  }
  require(!(env.was_asked(shuffle) || env.was_asked(shuffle_seed)) ||
              (env.usable(gate) && args.may_unlock()),
          "shuffle settings are read only with experimental options");

  const bool help_fresh = args.has_fresh("--help") || args.has_fresh("-h");
  const bool args_are_text =
      std::ranges::all_of(in.args, [](const std::string& a) { return fuzz::well_formed(a); });

  std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, opt::HelpRequested>) {
          require(args.has("--help") || args.has("--h") || args.has_short_letter('h'),
                  "help needs --help or -h");
        } else if constexpr (std::is_same_v<T, opt::UsageError>) {
          check_usage_error(o.message, args, env);
        } else if constexpr (std::is_same_v<T, opt::RuntimeFailure>) {
          require(!help_fresh || !args_are_text, "help is not held up by a setting");
          check_runtime_failure(o.message, args, env);
        } else {
          require(!help_fresh, "--help is never ignored");
          check_options(o, args, env);
          check_appended_filter(in, o);
        }
      },
      outcome);
}

void check_thread_count(const Input& in) {
  Environment env{in, {}};
  std::variant<std::monostate, std::size_t, opt::RuntimeFailure> got;
  try {
    got = opt::thread_count_setting(env.lookup());
  } catch (...) {
    fuzz::fail("thread_count_setting never throws");
  }
  require(env.asked.size() == 1 && env.asked.front() == threads,
          "the thread count reads its setting alone");
  const auto value = env.usable(threads);
  if (!value) {
    require(std::holds_alternative<std::monostate>(got), "no usable setting, no count");
    return;
  }
  const auto n = decimal(*value, max_word);
  if (n && *n != 0) {
    const auto* count = std::get_if<std::size_t>(&got);
    require(count != nullptr && *count == *n, "a positive decimal is the count", *value);
    return;
  }
  const auto* failure = std::get_if<opt::RuntimeFailure>(&got);
  require(failure != nullptr, "a bad thread count is a runtime failure", *value);
  const std::string want =
      "CORVANE_TEST_THREADS is `" + std::string(*value) + "`, should be a positive integer.";
  require(failure->message == want, "the thread count message quotes the value", failure->message,
          want);
}

void check_stack_size(const Input& in) {
  Environment env{in, {}};
  std::size_t got = 0;
  try {
    got = opt::stack_size_setting(env.lookup());
  } catch (...) {
    fuzz::fail("stack_size_setting never throws");
  }
  require(env.asked.size() == 1 && env.asked.front() == stack_size,
          "the stack size reads its setting alone");
  const auto value = env.usable(stack_size);
  const auto n = value ? decimal(*value, max_word) : std::nullopt;
  constexpr std::size_t floor = 262144;
  std::size_t want = 2097152;
  if (n && *n != 0) want = *n < floor ? floor : static_cast<std::size_t>(*n);
  require(got == want, "the stack size is the setting's, raised to 256 KiB, else 2 MiB");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input in = split(fuzz::as_text(data, size));
  check_parse(in);
  check_thread_count(in);
  check_stack_size(in);
  return 0;
}
