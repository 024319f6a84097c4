#include "run/notice.hpp"

#include <algorithm>
#include <atomic>

#include "platform/thread.hpp"

namespace runner::notice {
namespace {

std::atomic<bool> backtraces{false};
std::atomic<bool> hint_given{false};

}  // namespace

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
  std::string out = where.file_name();
  std::replace(out.begin(), out.end(), '/', '\\');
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
