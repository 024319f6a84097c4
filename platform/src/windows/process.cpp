#include "platform/process.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "growing.hpp"
#include "handles.hpp"
#include "module.hpp"
#include "rules/c_arguments.hpp"
#include "rules/halves.hpp"
#include "rules/processor_count.hpp"
#include "thread_ends.hpp"
#include "wide.hpp"

namespace platform::process {

// The C runtime's argv is in the ANSI code page; only the wide command line has every
// character. argc and argv serve only when that cannot be read.
std::vector<std::string> arguments(int argc, char** argv) {
  int count = 0;
  // Owned at once, so that a throw while converting cannot leak the system's array.
  if (const windows::LocalMemory<wchar_t*> wide(::CommandLineToArgvW(::GetCommandLineW(), &count));
      wide != nullptr) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(windows::to_utf8(wide.get()[i]));
    return out;
  }
  return detail::c_arguments(argc, argv);
}

std::optional<std::string> env(std::string_view name) {
  const std::wstring wide_name = windows::to_wide(name);
  if (wide_name.find(L'\0') != std::wstring::npos) return std::nullopt;
  std::wstring value(256, L'\0');
  const DWORD length = windows::fill_growing(value, [&wide_name](wchar_t* buffer, DWORD size) {
    // An empty value also reads as 0, without setting the last error.
    ::SetLastError(ERROR_SUCCESS);
    return ::GetEnvironmentVariableW(wide_name.c_str(), buffer, size);
  });
  if (length == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  return windows::to_utf8(value);
}

namespace {

// The build number as the system has it: RtlGetVersion answers whatever the program's manifest
// declares, where GetVersionExW answers what the manifest allows.
std::uint32_t system_build() noexcept {
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  static constexpr const wchar_t* ntdll[] = {L"ntdll.dll"};
  const auto get_version = windows::find_export<GetVersion>(ntdll, "RtlGetVersion");
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (get_version == nullptr || get_version(&info) != 0) return 0;
  return info.dwBuildNumber;
}

}  // namespace

std::size_t logical_processors() noexcept {
  // The process's affinity covers its primary group only, and reads as 0 while its threads
  // sit in several groups. A mask narrower than its group's (`start /affinity`, a job object)
  // is what the process may run on; otherwise the groups its threads may reach count.
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  detail::ProcessorFacts facts;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask)) {
    facts.process_mask = process_mask;
    facts.system_mask = system_mask;
  }
  facts.all_groups = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  GROUP_AFFINITY group{};
  if (::GetThreadGroupAffinity(::GetCurrentThread(), &group)) {
    facts.primary_group = ::GetActiveProcessorCount(group.Group);
  }
  facts.build = system_build();
  if (const std::size_t count = detail::processors_to_count(facts); count > 0) return count;
  return std::thread::hardware_concurrency();
}

std::optional<std::uint64_t> wall_clock_ns() noexcept {
  FILETIME now;
  ::GetSystemTimePreciseAsFileTime(&now);
  const std::uint64_t ticks = detail::from_halves(now.dwHighDateTime, now.dwLowDateTime);
  // 100-nanosecond ticks since 1601-01-01; the Unix epoch is this many ticks later.
  constexpr std::uint64_t unix_epoch = 116'444'736'000'000'000u;
  if (ticks < unix_epoch) return std::nullopt;
  return (ticks - unix_epoch) * 100u;
}

// Nothing to prepare: no file opened later can take a missing standard handle's place (a
// write to it fails with ERROR_INVALID_HANDLE, as any failed write), and a write to a closed
// pipe or a full disk fails with its error, never a signal.
std::expected<void, std::error_code> prepare_surroundings() noexcept {
  return {};
}

Frames stack_frames() {
  constexpr ULONG max_frames = 62;  // as deep as a failure's backtrace goes here
  void* frames[max_frames];
  // Skip this function's own frame.
  const USHORT count = ::CaptureStackBackTrace(1, max_frames, frames, nullptr);
  Frames out;
  for (USHORT i = 0; i < count; ++i) out.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
  return out;
}

void exit_now(int status) noexcept {
  windows::wait_for_ending_threads();
  std::_Exit(status);
}

}  // namespace platform::process
