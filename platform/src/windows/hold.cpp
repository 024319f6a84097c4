// Windows: the step of os.hpp that holds a directory, over a named mutex.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "hold_name.hpp"
#include "os.hpp"
#include "platform/error.hpp"

namespace platform::os {
namespace {

std::unexpected<std::error_code> fail() noexcept {
  return std::unexpected(last_error());
}

// The answer of the thread that waits for the mutex, shared by it and the thread that asked.
struct Answer {
  std::mutex guard;
  std::condition_variable given;
  std::optional<Result<fs::Hold>> value;

  void give(Result<fs::Hold> result) {
    const std::lock_guard lock(guard);
    value = result;
    given.notify_one();
  }
};

// Waits up to `patience` for the mutex `name`, answers, and keeps it for good once it has it.
void keep_mutex(const std::wstring& name, DWORD patience, const std::shared_ptr<Answer>& answer) {
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) {
    answer->give(fail());
    return;
  }
  const DWORD waited = ::WaitForSingleObject(mutex, patience);
  // An abandoned mutex is one whose holder ended without letting go: a run that ended.
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    answer->give(fs::Hold::taken);
    for (;;) ::Sleep(INFINITE);
  }
  answer->give(waited == WAIT_TIMEOUT ? Result<fs::Hold>(fs::Hold::busy) : fail());
  ::CloseHandle(mutex);
}

}  // namespace

Result<std::wstring> hold_name(const std::filesystem::path& dir) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    // Wine fails an empty name without setting the error, which would leave an earlier
    // call's error standing as this one's.
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length =
        ::GetFullPathNameW(dir.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) {
      if (::GetLastError() == ERROR_SUCCESS) {
        return std::unexpected(std::error_code(ERROR_INVALID_NAME, std::system_category()));
      }
      return fail();
    }
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);
  }
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  if (!full.empty()) ::CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
  // FNV-1a over the UTF-16 units.
  std::uint64_t hash = 0xcbf29ce484222325U;
  for (const wchar_t unit : full) {
    hash = (hash ^ static_cast<std::uint16_t>(unit)) * 0x100000001b3U;
  }
  std::wstring name = L"Local\\corvane_hold_";
  for (int shift = 60; shift >= 0; shift -= 4) name += L"0123456789abcdef"[(hash >> shift) & 0xFU];
  return name;
}

Result<fs::Hold> hold_until_exit(const std::filesystem::path& dir,
                                 std::chrono::milliseconds patience) {
  const auto name = hold_name(dir);
  if (!name) return std::unexpected(name.error());
  // INFINITE would be no bound at all.
  const auto bound = static_cast<DWORD>(
      std::clamp<std::chrono::milliseconds::rep>(patience.count(), 0, INFINITE - 1));
  // A mutex belongs to the thread that waited for it, and is given up (abandoned) when that
  // thread ends; a worker ends with its scenario, so a thread of its own waits for it here and
  // then keeps it until the process ends.
  try {
    auto answer = std::make_shared<Answer>();
    std::thread(keep_mutex, *name, bound, answer).detach();
    std::unique_lock lock(answer->guard);
    answer->given.wait(lock, [&] { return answer->value.has_value(); });
    return *answer->value;
  } catch (const std::system_error& e) {
    return std::unexpected(e.code());
  }
}

}  // namespace platform::os
