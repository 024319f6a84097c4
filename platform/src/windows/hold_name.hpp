#pragma once
// The name of the object that holds a directory, apart so that a test can see it made from a
// known folder and put another kind of object under it.

#include <windows.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "os.hpp"
#include "windows/handles.hpp"

namespace platform::os {

/// What every name of one folder shares: its volume's serial number and its file id.
struct FolderIdentity {
  std::uint64_t volume = 0;
  std::array<std::uint8_t, 16> file{};
};

/// `Global\corvane_hold_`, the user's SID as text, `_`, the volume serial in 16 hexadecimal
/// digits, `_` and the file id's bytes in order, two digits each: one name for one folder of
/// one user, in every session.
[[nodiscard]] std::wstring hold_name(std::wstring_view user_sid, const FolderIdentity& folder);

/// Opens the folder that `dir` names (through any link) to learn its identity: while the handle
/// is open the folder, and so its id, cannot go to another. Fails with the system's error (a
/// `dir` that is not there: "not found").
[[nodiscard]] Result<windows::ObjectHandle> open_folder(const std::filesystem::path& dir);

/// The identity of the folder open as `folder`, or the system's error.
[[nodiscard]] Result<FolderIdentity> folder_identity(HANDLE folder);

/// The current user's SID as text (S-1-5-...), or the system's error.
[[nodiscard]] Result<std::wstring> user_sid();

}  // namespace platform::os
