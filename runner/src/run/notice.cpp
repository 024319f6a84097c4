#include "run/notice.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdint>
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

std::string hex(std::uintptr_t value) {
  std::array<char, 16> digits{};
  const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value, 16);
  static_cast<void>(ec);  // 16 digits hold every 64-bit value
  return {digits.data(), end};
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
  // A build tree named without a drive shows with one where the system adds it (Wine's Z:
  // for a program built on Linux, in its line tables).
  std::string_view rest = file_name;
  if (!prefix.empty() && prefix.front() == '/' && rest.size() > 2 && rest[1] == ':') {
    rest.remove_prefix(2);
  }
  if (rest.size() > prefix.size() && same_separated(rest.substr(0, prefix.size()), prefix)) {
    file_name = rest.substr(prefix.size());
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

platform::process::Frames check_frames(const platform::process::Frames& failure,
                                       const platform::process::Frames& worker) {
  // The worker's first frame is where it took its stack, not where it called the body.
  std::size_t shared = 0;
  while (shared < failure.size() && shared + 1 < worker.size() &&
         failure[failure.size() - 1 - shared] == worker[worker.size() - 1 - shared]) {
    ++shared;
  }
  if (shared == 0 || shared == failure.size()) return failure;
  return {failure.begin(), failure.end() - static_cast<std::ptrdiff_t>(shared + 1)};
}

std::string backtrace_text(const platform::process::Frames& frames) {
  std::string out;
  for (const platform::process::FrameInfo& info : platform::process::describe_frames(frames)) {
    out += "  ";
    out += std::to_string(info.frame);
    out += ": ";
    if (!info.function.empty()) {
      out += info.function;
      if (!info.file.empty()) {
        out += " at ";
        out += repository_path(info.file);
        out += ':';
        out += std::to_string(info.line);
      }
    } else if (!info.module.empty()) {
      out += info.module;
      out += "+0x";
      out += hex(info.offset);
    } else {
      out += "0x";
      out += hex(frames[info.frame]);
    }
    out += '\n';
  }
  return out;
}

namespace {

// "\nthread '{name}' ({id}) {what}:\n{message}\n" and the backtrace or the hint.
std::string thread_notice(std::string_view thread_name, std::optional<std::uint64_t> id,
                          std::string_view what, std::string_view message,
                          std::string_view backtrace) {
  std::string out = "\nthread '";
  out += thread_name;
  out += "' (";
  out += id ? std::to_string(*id) : std::string("unknown");
  out += ") ";
  out += what;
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

}  // namespace

std::string render(std::string_view thread_name, const std::source_location& where,
                   std::string_view message, std::string_view backtrace) {
  return thread_notice(thread_name, platform::thread::current_id(), "failed at " + position(where),
                       message, backtrace);
}

std::string crash_message(std::string_view cause, std::string_view meaning,
                          std::optional<std::uintptr_t> address) {
  std::string out(cause);
  out += ": ";
  out += meaning;
  if (address) {
    out += " at address 0x";
    out += hex(*address);
  }
  return out;
}

std::string render_crash(std::string_view thread_name, std::optional<std::uint64_t> id,
                         std::string_view message, std::string_view backtrace) {
  return thread_notice(thread_name, id, "crashed", message, backtrace);
}

}  // namespace runner::notice
