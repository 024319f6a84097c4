#pragma once
// The loops that move a whole buffer through a system call that may take or give only part of
// it. They run over a "some" step passed in, so that a test can drive them with a fake one.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/error.hpp"
#include "system_error.hpp"

namespace platform::detail {

/// True for the error of a call that a signal cut short, which is made again. Asked through the
/// layer's own classification: mingw-w64's runtime also maps ERROR_CANCELLED to
/// std::errc::interrupted, and that error is final.
[[nodiscard]] inline bool interrupted(const std::error_code& ec) noexcept {
  return kind_of(ec) == ErrorKind::interrupted;
}

/// Writes all of `data` through `write_some(rest)`, which takes a prefix of `rest` and returns
/// how many units it took, or its error. A partial write continues with the rest, an
/// interrupted one is made again, one that takes nothing fails with write_zero_error(), and any
/// other error is returned as it is.
template <typename Unit, typename WriteSome>
[[nodiscard]] std::expected<void, std::error_code> write_all(std::basic_string_view<Unit> data,
                                                             WriteSome&& write_some) {
  while (!data.empty()) {
    const std::expected<std::size_t, std::error_code> wrote = write_some(data);
    if (!wrote) {
      if (interrupted(wrote.error())) continue;
      return std::unexpected(wrote.error());
    }
    if (*wrote == 0) return std::unexpected(write_zero_error());
    data.remove_prefix(*wrote);
  }
  return {};
}

/// Reads until `read_some(buffer)` reports the end (0 bytes) and returns everything read. An
/// interrupted read is made again; any other error is returned as it is.
template <typename ReadSome>
[[nodiscard]] std::expected<std::string, std::error_code> read_all(ReadSome&& read_some) {
  // Straight into the result, never through a buffer on the stack: this runs on worker
  // threads, whose stack the user may have set small.
  constexpr std::size_t chunk = 16384;
  std::string bytes;
  for (;;) {
    const std::size_t filled = bytes.size();
    bytes.resize(filled + chunk);
    const std::expected<std::size_t, std::error_code> got =
        read_some(std::span<char>(bytes.data() + filled, chunk));
    bytes.resize(filled + (got ? *got : 0));
    if (!got) {
      if (interrupted(got.error())) continue;
      return std::unexpected(got.error());
    }
    if (*got == 0) return bytes;
  }
}

}  // namespace platform::detail
