#pragma once
// How the Windows file steps choose between a call with POSIX semantics and the classic one:
// by the system's answer to the first, never by a second try of either. Pure, so that both
// builds test the choice with the system's answers faked.
//
// With POSIX semantics a deleted file's name goes at once, also while another process holds
// the file open, and a rename replaces a target that another process holds open; the classic
// calls leave the name until the last handle closes, and then refuse to replace it (error 5).

#include <cstdint>
#include <expected>
#include <optional>
#include <system_error>

namespace platform::detail {

/// True for the errors with which SetFileInformationByHandle refuses an information class or
/// a flag that the system or the file system does not know: ERROR_INVALID_FUNCTION (1),
/// ERROR_NOT_SUPPORTED (50), ERROR_INVALID_PARAMETER (87), ERROR_INVALID_LEVEL (124) and
/// ERROR_FILE_SYSTEM_LIMITATION (665), the last two being what NT statuses of a refused class
/// map to. A failure that reports no error (0) is a refusal too, never a success. Windows
/// before 10 1709 (deletes) or 1809 (renames), volumes without POSIX semantics (FAT, many
/// network shares) and Wine 8 answer so.
[[nodiscard]] constexpr bool posix_semantics_refused(std::uint32_t error) noexcept {
  return error == 0 || error == 1 || error == 50 || error == 87 || error == 124 || error == 665;
}

/// Runs `posix`, which answers nothing when it succeeded or the system's error of its failing
/// call, and `classic`, which answers a Status, only where the system refused the first as
/// unknown. Any other failure of `posix` is the result, unchanged.
template <typename Posix, typename Classic>
[[nodiscard]] std::expected<void, std::error_code> posix_first(Posix&& posix, Classic&& classic) {
  const std::optional<std::uint32_t> error = posix();
  if (!error) return {};
  if (posix_semantics_refused(*error)) return classic();
  return std::unexpected(std::error_code(static_cast<int>(*error), std::system_category()));
}

}  // namespace platform::detail
