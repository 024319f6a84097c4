#pragma once
// The notation of the logger's tests, for a log directory's contents and for the file
// operations of one logger call. It needs no test framework, so that the system-call probe
// reads the same examples as the tests.
//
// Contents: "A 1:B 2:C" is `corvane.log` holding "A", `corvane.log.1` holding "B" and
// `corvane.log.2` holding "C". A token NAME:TEXT whose NAME is not a plain number names any
// other file ("corvane.log:" for an empty active file); ~TEXT is the name that an archive
// numbered TEXT would have, for the names that only look like an archive's ("~01:X" is
// `corvane.log.01` holding "X").
//
// Operations, in call order; A is corvane.log, a number N is corvane.log.N, ~TEXT as above,
// any other name stands for itself:
//
//   ?N      exists(N)                 #N     file_size(N)
//   -N      remove_file(N)            N>M    rename_replacing(N, M)
//   ?M..N   exists of M, M-1, ..., N  mkdir  create_directories of the log directory
//   open    open_append(A)            +TEXT  write_all(TEXT), "\n" in TEXT a line feed
//   close   close()

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logging/names.hpp"
#include "platform/fs_ops.hpp"

namespace test_support {

/// File name -> content.
using Files = std::map<std::string, std::string>;

// The logger's own names: the tests spell none of them again.
inline constexpr std::string_view active_file = app::logging::active_name;
using app::logging::archive_number;

/// The tokens of `text` between single spaces.
inline std::vector<std::string_view> split_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(' '), text.size());
    if (end > 0) tokens.push_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return tokens;
}

/// Decimal digits without a leading zero.
inline bool is_number(std::string_view s) {
  return !s.empty() && s.front() != '0' &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

inline std::string archive_file(std::uint64_t n) {
  return std::string(app::logging::archive_name(n).view());
}

/// The file that a name of either notation stands for: a plain number for that archive,
/// ~TEXT for the name an archive numbered TEXT would have, any other name for itself.
inline std::string named_file(std::string_view name) {
  if (is_number(name)) return archive_file(std::stoull(std::string(name)));
  if (name.starts_with('~')) return app::logging::archive_lookalike(name.substr(1));
  return std::string(name);
}

/// The name of a file in the contents notation: what named_file makes of it back.
inline std::string notation_name(std::string_view file) {
  if (const auto n = archive_number(file)) return std::to_string(*n);
  std::string name;
  if (const auto text = app::logging::archive_number_text(file)) {
    name = "~";
    name += *text;
  } else {
    name = file;
  }
  return name;
}

/// One token of the contents notation as file name and content.
inline std::pair<std::string, std::string> file_token(std::string_view token) {
  const std::size_t colon = token.find(':');
  if (colon == std::string_view::npos) return {std::string(active_file), std::string(token)};
  return {named_file(token.substr(0, colon)), std::string(token.substr(colon + 1))};
}

/// The files of a layout in the contents notation.
inline Files layout_files(std::string_view layout) {
  Files files;
  for (const std::string_view token : split_tokens(layout)) {
    auto [name, text] = file_token(token);
    files[std::move(name)] = std::move(text);
  }
  return files;
}

/// The file name that an operand of the operations notation stands for.
inline std::string operand_file(std::string_view operand) {
  if (operand == "A") return std::string(active_file);
  return named_file(operand);
}

/// The operations of `notation`, with `dir_name` as the log directory's own name.
inline std::vector<platform::fs::faults::Call> parse_calls(std::string_view notation,
                                                           std::string_view dir_name) {
  using platform::fs::faults::Op;
  std::vector<platform::fs::faults::Call> calls;
  for (const std::string_view token : split_tokens(notation)) {
    const std::string_view rest = token.substr(1);
    if (token == "mkdir") {
      calls.push_back({Op::create_directories, std::string(dir_name)});
    } else if (token == "open") {
      calls.push_back({Op::open_append, std::string(active_file)});
    } else if (token == "close") {
      calls.push_back({Op::close, ""});
    } else if (token.front() == '+') {
      std::string bytes;
      for (std::size_t i = 0; i < rest.size(); ++i) {
        const bool line_feed = rest.substr(i, 2) == "\\n";
        bytes += line_feed ? '\n' : rest[i];
        if (line_feed) ++i;
      }
      calls.push_back({Op::write_all, std::move(bytes)});
    } else if (token.front() == '?' && rest.find("..") != std::string_view::npos) {
      const std::size_t dots = rest.find("..");
      const std::uint64_t from = std::stoull(std::string(rest.substr(0, dots)));
      const std::uint64_t to = std::stoull(std::string(rest.substr(dots + 2)));
      for (std::uint64_t n = from; n >= to && n > 0; --n) {
        calls.push_back({Op::exists, archive_file(n)});
      }
    } else if (token.front() == '?') {
      calls.push_back({Op::exists, operand_file(rest)});
    } else if (token.front() == '#') {
      calls.push_back({Op::file_size, operand_file(rest)});
    } else if (token.front() == '-') {
      calls.push_back({Op::remove_file, operand_file(rest)});
    } else if (const std::size_t arrow = token.find('>'); arrow != std::string_view::npos) {
      calls.push_back({Op::rename_replacing, operand_file(token.substr(0, arrow)) + "->" +
                                                 operand_file(token.substr(arrow + 1))});
    } else {
      throw std::invalid_argument("not an operation: " + std::string(token));
    }
  }
  return calls;
}

}  // namespace test_support
