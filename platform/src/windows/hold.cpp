// Windows: the step of os.hpp that holds a directory, over a named object that its creator
// keeps open.
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "hold_name.hpp"
#include "os.hpp"
#include "platform/error.hpp"
#include "windows/handles.hpp"

namespace platform::os {
namespace {

// How often a hold that another process has is asked for again.
constexpr std::chrono::milliseconds hold_poll{10};

}  // namespace

Result<fs::Hold> hold_until_exit(const std::filesystem::path& dir,
                                 std::chrono::milliseconds patience) {
  const auto user = user_sid();
  if (!user) return std::unexpected(user.error());
  auto folder = open_folder(dir);
  if (!folder) return std::unexpected(folder.error());
  const auto identity = folder_identity(folder->get());
  if (!identity) return std::unexpected(identity.error());
  const std::wstring name = hold_name(*user, *identity);
  // The user alone may open it, from any session, elevated or not: a run that is not elevated
  // can then wait for one that is, which the object's default rights and label would refuse.
  const std::wstring rights = L"D:P(A;;GA;;;" + *user + L")S:(ML;;NW;;;ME)";
  PSECURITY_DESCRIPTOR made = nullptr;
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(rights.c_str(), SDDL_REVISION_1, &made,
                                                             nullptr) == 0) {
    return std::unexpected(last_error());
  }
  const windows::LocalMemory<void> descriptor(made);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, made, FALSE};
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // The object lives while a handle to it is open: the process that created it holds the
    // directory and keeps its handles, the folder's too, which the system closes when that
    // process ends.
    ::SetLastError(ERROR_SUCCESS);
    windows::ObjectHandle object(::CreateMutexExW(&attributes, name.c_str(), 0, SYNCHRONIZE));
    if (!object) return std::unexpected(last_error());
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      static_cast<void>(folder->release());
      static_cast<void>(object.release());
      return fs::Hold::taken;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return fs::Hold::busy;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(hold_poll, deadline - now));
  }
}

}  // namespace platform::os
