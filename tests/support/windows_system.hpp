#pragma once
// What a Windows test needs to know of the system it runs on, so that it can assert what that
// system does: Wine and Windows part in a few places, and DbgHelp may be unavailable.

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

/// True under Wine, whose ntdll exports wine_get_version; Windows' own does not.
inline bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

/// True when the system's DbgHelp can be loaded (WINEDLLOVERRIDES=dbghelp=d makes it not).
inline bool dbghelp_available() {
  const HMODULE module = ::LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return false;
  ::FreeLibrary(module);
  return true;
}

/// The blocks in use in the process's heap, where the system keeps what it hands out for the
/// caller to give back (a message's text, a search's buffer): what is never given back shows
/// there, under Wine too, which closes a search's directory by itself at the listing's end.
inline std::size_t heap_blocks_in_use() {
  const HANDLE heap = ::GetProcessHeap();
  std::size_t count = 0;
  if (!::HeapLock(heap)) return 0;
  PROCESS_HEAP_ENTRY entry{};
  while (::HeapWalk(heap, &entry)) {
    if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) ++count;
  }
  ::HeapUnlock(heap);
  return count;
}

/// About how many handles the process has open, for a count before and after: Windows counts
/// them; Wine answers 0, but gives out the lowest free handles first, so there the highest of
/// 256 new ones, less 256, stands for the count.
inline std::size_t handles_in_use() {
  DWORD count = 0;
  if (!under_wine() && ::GetProcessHandleCount(::GetCurrentProcess(), &count)) return count;
  constexpr std::size_t probes = 256;
  std::vector<HANDLE> opened;
  std::uintptr_t highest = 0;
  for (std::size_t i = 0; i < probes; ++i) {
    const HANDLE h = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (h == nullptr) break;
    opened.push_back(h);
    highest = std::max(highest, reinterpret_cast<std::uintptr_t>(h));
  }
  for (const HANDLE h : opened) ::CloseHandle(h);
  return highest / 4 - opened.size();
}

/// Makes `link`, a new empty directory, a junction (a mount point) to the directory `target`,
/// as mklink /J does: unlike a symbolic link it needs no privilege. 0, or the system's error
/// (Wine 8 supports no mount points: 50).
inline DWORD make_junction(const std::wstring& target, const std::wstring& link) {
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return ::GetLastError();
  const HANDLE h =
      ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
  // REPARSE_DATA_BUFFER for a mount point: the substitute name (an NT path) and an empty
  // print name, each NUL-terminated, after an 8-byte header and four name fields.
  const std::wstring substitute = L"\\??\\" + target;
  const std::size_t names = (substitute.size() + 1 + 1) * sizeof(wchar_t);
  std::vector<unsigned char> buffer(8 + 8 + names, 0);
  const auto put16 = [&buffer](std::size_t at, std::size_t value) {
    const auto v = static_cast<WORD>(value);
    std::memcpy(buffer.data() + at, &v, sizeof v);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, sizeof tag);
  put16(4, 8 + names);                                   // ReparseDataLength
  put16(8, 0);                                           // SubstituteNameOffset
  put16(10, substitute.size() * sizeof(wchar_t));        // SubstituteNameLength
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));  // PrintNameOffset
  put16(14, 0);                                          // PrintNameLength
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  const bool set =
      ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                        static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr) != 0;
  const DWORD error = set ? 0 : ::GetLastError();
  ::CloseHandle(h);
  if (!set) ::RemoveDirectoryW(link.c_str());
  return error;
}

/// Every kind of sharing: reading, writing, renaming and deleting.
inline constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

/// Another program's handle on a file, as a log viewer holds one: reading, and letting others
/// do what `share` allows (by default everything).
class Viewer {
 public:
  explicit Viewer(const std::filesystem::path& p, DWORD share = share_all)
      : handle_(::CreateFileW(p.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;
  ~Viewer() { close(); }
  [[nodiscard]] bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  void close() {
    if (ok()) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  /// Up to 64 bytes from the file's start, as the viewer sees them.
  [[nodiscard]] std::string read_all() const {
    std::string bytes(64, '\0');
    DWORD got = 0;
    ::SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
    if (!::ReadFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) {
      return "<unreadable>";
    }
    bytes.resize(got);
    return bytes;
  }

 private:
  HANDLE handle_;
};

}  // namespace test_support
#endif
