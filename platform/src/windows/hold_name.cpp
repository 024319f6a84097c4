// Windows: what the hold of a directory is named after, the folder's identity and the user.
#include "hold_name.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cstring>

#include "platform/error.hpp"
#include "rules/halves.hpp"
#include "windows/handles.hpp"
#include "windows/system_path.hpp"
#include "windows/wide.hpp"

namespace platform::os {

std::wstring hold_name(std::wstring_view user_sid, const FolderIdentity& folder) {
  std::wstring name = L"Global\\corvane_hold_";
  name += user_sid;
  name += L'_';
  windows::append_hex(name, folder.volume, 16);
  name += L'_';
  for (const std::uint8_t byte : folder.file) windows::append_hex(name, byte, 2);
  return name;
}

Result<windows::ObjectHandle> open_folder(const std::filesystem::path& dir) {
  windows::ObjectHandle folder(
      ::CreateFileW(windows::SystemPath(dir.c_str()).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) return std::unexpected(last_error());
  return folder;
}

Result<FolderIdentity> folder_identity(HANDLE folder) {
  FolderIdentity identity;
  FILE_ID_INFO id{};
  if (::GetFileInformationByHandleEx(folder, FileIdInfo, &id, sizeof id) != 0) {
    identity.volume = id.VolumeSerialNumber;
    std::memcpy(identity.file.data(), id.FileId.Identifier, identity.file.size());
    return identity;
  }
  // A file system without 128-bit ids (FAT, older systems) refuses FileIdInfo; its 64-bit
  // index is the same folder's every time, and every run on it takes this way.
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(folder, &info) == 0) return std::unexpected(last_error());
  identity.volume = info.dwVolumeSerialNumber;
  const std::uint64_t index = detail::from_halves(info.nFileIndexHigh, info.nFileIndexLow);
  std::memcpy(identity.file.data(), &index, sizeof index);
  return identity;
}

Result<std::wstring> user_sid() {
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
    return std::unexpected(last_error());
  }
  const windows::ObjectHandle owned_token(token);
  // A SID is never longer than SECURITY_MAX_SID_SIZE, so one buffer always fits.
  alignas(TOKEN_USER) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  wchar_t* text = nullptr;
  if (::GetTokenInformation(token, TokenUser, user, sizeof user, &size) == 0 ||
      ::ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user)->User.Sid, &text) == 0) {
    return std::unexpected(last_error());
  }
  const windows::LocalMemory<wchar_t> owned(text);
  return std::wstring(text);
}

}  // namespace platform::os
