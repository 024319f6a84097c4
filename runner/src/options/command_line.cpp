#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "options/command_line.hpp"
#include "options/table.hpp"
#include "text/utf8.hpp"

namespace runner::options {
namespace {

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

// `name` as written, without its dashes: a long name, or one letter of a group of short ones.
UsageError unrecognized(std::string_view name) {
  return usage({"Unrecognized option: '", name, "'"});
}

// A value-taking option without an attached value takes the next argument, if any.
std::expected<void, UsageError> take_next(std::span<const std::string> args, std::size_t& i,
                                          const OptionSpec& spec, std::string_view written,
                                          CommandLine& line) {
  if (i + 1 >= args.size()) {
    return std::unexpected(usage({"Argument to option '", written, "' missing"}));
  }
  line.record(spec, args[++i]);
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
  if (spec == nullptr) return std::unexpected(unrecognized(name));
  if (spec->arity == Arity::flag) {
    if (eq != std::string_view::npos) {
      return std::unexpected(usage({"Option '", name, "' does not take an argument"}));
    }
    line.record(*spec, "");
    return {};
  }
  if (eq != std::string_view::npos) {
    line.record(*spec, body.substr(eq + 1));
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
    if (spec == nullptr) return std::unexpected(unrecognized(letter));
    pos += letter.size();
    if (spec->arity == Arity::flag) {
      line.record(*spec, "");
      continue;
    }
    if (pos < group.size()) {
      line.record(*spec, group.substr(pos));
      return {};
    }
    return take_next(args, i, *spec, letter, line);
  }
  return {};
}

}  // namespace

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

}  // namespace runner::options
