#include "platform/fs_faults.hpp"

#include <exception>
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

std::string_view name(Op op) noexcept {
  switch (op) {
    case Op::exists:
      return "exists";
    case Op::file_size:
      return "file_size";
    case Op::create_directories:
      return "create_directories";
    case Op::rename_replacing:
      return "rename_replacing";
    case Op::remove_file:
      return "remove_file";
    case Op::remove_tree:
      return "remove_tree";
    case Op::open_append:
      return "open_append";
    case Op::write_all:
      return "write_all";
    case Op::close:
      return "close";
    case Op::write_file:
      return "write_file";
    case Op::read_file:
      return "read_file";
    case Op::temp_dir:
      return "temp_dir";
    case Op::ensure_private_directory:
      return "ensure_private_directory";
  }
  return "?";
}

void arm(std::uint64_t fail_at, std::error_code error) {
  state = State{true, 0, fail_at, error, {}};
}

std::vector<Call> disarm() {
  state.armed = false;
  return std::exchange(state.calls, {});
}

std::optional<std::error_code> hit(Op op, const std::filesystem::path& p,
                                   const std::filesystem::path& to) noexcept {
  if (!state.armed) return std::nullopt;
  std::string what;
  try {
    what = p.filename().string();
    if (!to.empty()) what += "->" + to.filename().string();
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
