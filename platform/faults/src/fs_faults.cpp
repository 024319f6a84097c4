#include "platform/fs_faults.hpp"

#include <exception>
#include <string>
#include <utility>

namespace platform::fs::faults {
namespace {

// Per thread, so that tests running loggers on other threads are never disturbed.
struct State {
  bool armed = false;
  std::uint64_t next = 0;
  std::uint64_t fail_at = 0;
  std::error_code error;
  std::vector<Call> calls;
};

thread_local State state;

std::optional<std::error_code> record(Op op, std::string what) noexcept {
  if (!state.armed) return std::nullopt;
  try {
    state.calls.push_back({op, std::move(what)});
  } catch (...) {
    // A journal that cannot grow would make every later comparison meaningless.
    std::terminate();
  }
  if (state.next++ != state.fail_at) return std::nullopt;
  return state.error;
}

}  // namespace

void arm(std::uint64_t fail_at, std::error_code error) {
  state = State{true, 0, fail_at, error, {}};
}

std::vector<Call> disarm() {
  state.armed = false;
  return std::exchange(state.calls, {});
}

std::optional<std::error_code> hit(Op op, NativePath p, NativePath to) noexcept {
  if (!state.armed) return std::nullopt;
  std::string what;
  try {
    what = std::filesystem::path(p.c_str()).filename().string();
    if (to.c_str() != nullptr && *to.c_str() != 0) {
      what += "->" + std::filesystem::path(to.c_str()).filename().string();
    }
  } catch (...) {
    std::terminate();
  }
  return record(op, std::move(what));
}

std::optional<std::error_code> hit_bytes(Op op, std::string_view bytes) noexcept {
  if (!state.armed) return std::nullopt;
  try {
    return record(op, std::string(bytes));
  } catch (...) {
    std::terminate();
  }
}

}  // namespace platform::fs::faults
