#pragma once
// Unix symbolic links made from a Windows test under Wine, which lists such a link as the file
// or folder it leads to, with no reparse point: the kind of name that a removal must never
// delete through.

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace test_support {

/// The Unix path of `p` under Wine (wine_get_unix_file_name); empty where there is none.
inline std::string unix_path_of(const std::filesystem::path& p) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  const FARPROC found =
      kernel != nullptr ? ::GetProcAddress(kernel, "wine_get_unix_file_name") : nullptr;
  if (found == nullptr) return {};
  char* name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(found))(p.c_str());
  if (name == nullptr) return {};
  std::string text(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return text;
}

/// Makes `link` a Unix symbolic link to `target` under Wine, by the system's ln, which Wine
/// starts as it starts a Windows program (and whose end it does not report: the link is waited
/// for). False where that fails or the test does not run under Wine.
inline bool make_unix_symlink(const std::filesystem::path& target,
                              const std::filesystem::path& link) {
  const std::string from = unix_path_of(target);
  const std::string at = unix_path_of(link);
  if (from.empty() || at.empty()) return false;
  std::wstring command = L"Z:\\bin\\ln -s -- \"";
  command +=
      std::filesystem::path(from).native() + L"\" \"" + std::filesystem::path(at).native() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::error_code ec;
  while (!std::filesystem::exists(link, ec)) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace test_support
#endif
