#pragma once
// Fault injection into the file services, for the repository's tests only: a build of the
// services with PLATFORM_FAULT_INJECTION asks hit() at the top of every file operation
// whether to fail it. The program is never built that way.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/fs.hpp"
#include "platform/fs_ops.hpp"

namespace platform::fs::faults {

/// Starts counting the calling thread's file operations from 0; operation number `fail_at`
/// fails with `error` (an existence query by answering "absent"), and every other one runs.
/// Other threads are neither counted nor failed.
void arm(std::uint64_t fail_at, std::error_code error);

/// Stops counting on the calling thread and returns the operations made since arm(), the
/// failed one included, in order.
[[nodiscard]] std::vector<Call> disarm();

/// Called by the services at the top of each operation: records it while armed, and gives
/// the error to fail it with when it is the armed number.
[[nodiscard]] std::optional<std::error_code> hit(Op op, NativePath p,
                                                 NativePath to = NativePath(nullptr)) noexcept;
[[nodiscard]] std::optional<std::error_code> hit_bytes(Op op, std::string_view bytes) noexcept;

}  // namespace platform::fs::faults
