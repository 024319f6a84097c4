// Windows: crashes are not caught yet (an unhandled exception still ends the process as the
// system decides); every guard is inactive.
#include "platform/crash.hpp"

namespace platform::crash {

bool available() noexcept {
  return false;
}

std::expected<void, std::error_code> enable(std::chrono::milliseconds) {
  return {};
}

Guard::Guard(std::string_view, Settle, void*) noexcept {}

Guard::~Guard() = default;

void settled() noexcept {}

void bound_the_end() noexcept {}

std::size_t signal_stack_size() noexcept {
  return 0;
}

}  // namespace platform::crash
