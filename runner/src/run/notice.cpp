#include "run/notice.hpp"

#include <algorithm>
#include <atomic>
#include <source_location>
#include <string_view>

#include "platform/thread.hpp"

namespace runner::notice {
namespace {

std::atomic<bool> backtraces{false};
std::atomic<bool> hint_given{false};

// This file's place in the repository, as every compiler's file name ends.
constexpr std::string_view own_place = "runner/src/run/notice.cpp";

bool same_separated(std::string_view a, std::string_view b) noexcept {
  return std::ranges::equal(a, b, [](char x, char y) {
    return x == y || ((x == '/' || x == '\\') && (y == '/' || y == '\\'));
  });
}

}  // namespace

std::string_view repository_prefix() noexcept {
  // Compilers name a file by the path the build gave them, absolute as a rule; this file's
  // own name, less its place in the repository, is what leads to the repository's root.
  static constexpr std::string_view own = std::source_location::current().file_name();
  if (own.size() < own_place.size() ||
      !same_separated(own.substr(own.size() - own_place.size()), own_place)) {
    return {};
  }
  return own.substr(0, own.size() - own_place.size());
}

std::string repository_path(std::string_view file_name) {
  const std::string_view prefix = repository_prefix();
  if (file_name.size() > prefix.size() &&
      same_separated(file_name.substr(0, prefix.size()), prefix)) {
    file_name.remove_prefix(prefix.size());
  }
  std::string out(file_name);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

void set_backtraces(bool enabled) noexcept {
  backtraces.store(enabled);
}

bool backtraces_enabled() noexcept {
  return backtraces.load();
}

void reset_hint() noexcept {
  hint_given.store(false);
}

std::string position(const std::source_location& where) {
  std::string out = repository_path(where.file_name());
  out += ':';
  out += std::to_string(where.line());
  out += ':';
  out += std::to_string(where.column());
  return out;
}

std::string render(std::string_view thread_name, const std::source_location& where,
                   std::string_view message, std::string_view backtrace) {
  const auto id = platform::thread::current_id();
  std::string out = "\nthread '";
  out += thread_name;
  out += "' (";
  out += id ? std::to_string(*id) : std::string("unknown");
  out += ") failed at ";
  out += position(where);
  out += ":\n";
  out += message;
  out += '\n';
  if (backtraces_enabled()) {
    out += backtrace;
  } else if (!hint_given.exchange(true)) {
    out += "note: set CORVANE_BACKTRACE=1 to show a backtrace\n";
  }
  return out;
}

}  // namespace runner::notice
