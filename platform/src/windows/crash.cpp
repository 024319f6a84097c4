// Windows: an exception that no handler of the thread takes reaches the process's unhandled-
// exception filter, and abort() (std::terminate's end) the C runtime's SIGABRT handler, both on
// the crashing thread: they record into the guard's own page, wake the watchdog and the
// settling thread by an event and a semaphore, and park the thread. A stack overflow finds the
// room for this in the stack the guard guarantees (SetThreadStackGuarantee).
#include "platform/crash.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <new>

#include "crash_notice.hpp"
#include "platform/thread.hpp"

namespace platform::crash {
namespace {

constexpr std::size_t max_frames = 128;
// What a stack overflow leaves for the filter and its unwinding of the thread's frames.
constexpr ULONG guaranteed_stack = 64 * 1024;
// More crashes at once than this are more than any run has workers.
constexpr long max_recorded = 1024;

struct Slot {
  char name[64];
  Settle settle;
  void* context;
  std::uint64_t id;
  // Filled by the handler.
  std::atomic<bool> crashed;
  std::string_view cause;
  std::string_view meaning;
  bool has_address;
  std::uintptr_t address;
  std::size_t frame_count;
  std::uintptr_t frames[max_frames];
};

DWORD slot_index = TLS_OUT_OF_INDEXES;
std::atomic<bool> enabled{false};
std::atomic<Slot*> last_crash{nullptr};
// Crashes begun (and ends bounded), and crashes reported: the watchdog times the difference.
std::atomic<long> opened{0};
std::atomic<long> closed{0};
HANDLE wake = nullptr;      // auto-reset: opened or closed changed
HANDLE recorded = nullptr;  // a semaphore, one count per record ready to settle
Slot* records[max_recorded];
std::atomic<long> record_count{0};
DWORD bound_ms = 10000;
LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;

struct Known {
  DWORD code;
  std::string_view cause;
  std::string_view meaning;
};

constexpr Known known[] = {
    {EXCEPTION_ACCESS_VIOLATION, "EXCEPTION_ACCESS_VIOLATION", "invalid memory reference"},
    {EXCEPTION_IN_PAGE_ERROR, "EXCEPTION_IN_PAGE_ERROR", "memory that could not be read in"},
    {EXCEPTION_STACK_OVERFLOW, "EXCEPTION_STACK_OVERFLOW", "stack overflow"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "EXCEPTION_ILLEGAL_INSTRUCTION", "illegal instruction"},
    {EXCEPTION_PRIV_INSTRUCTION, "EXCEPTION_PRIV_INSTRUCTION", "privileged instruction"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "EXCEPTION_INT_DIVIDE_BY_ZERO", "integer division by zero"},
    {EXCEPTION_INT_OVERFLOW, "EXCEPTION_INT_OVERFLOW", "integer overflow"},
};

const Known* known_exception(DWORD code) noexcept {
  for (const Known& k : known) {
    if (k.code == code) return &k;
  }
  return nullptr;
}

// The name of the check whose crash is being settled, if any.
const char* crashed_check() noexcept {
  const Slot* crashed = last_crash.load();
  return crashed != nullptr ? crashed->name : nullptr;
}

[[noreturn]] void end_with(const NoticeLine& line) noexcept {
  const std::string_view text = line.text();
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (err != nullptr && err != INVALID_HANDLE_VALUE) {
    static_cast<void>(
        ::WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  }
  // Not ExitProcess: its library notifications could wait for what the crash holds.
  ::TerminateProcess(::GetCurrentProcess(), last_resort_status);
  for (;;) ::Sleep(INFINITE);
}

[[noreturn]] void last_resort_for_crash(std::string_view cause, std::string_view meaning,
                                        const Slot* slot) noexcept {
  end_with(crash_notice(cause, meaning, slot != nullptr ? slot->name : nullptr, crashed_check()));
}

[[noreturn]] void last_resort_for_time() noexcept {
  end_with(time_notice(bound_ms, crashed_check()));
}

Slot* own_slot() noexcept {
  if (slot_index == TLS_OUT_OF_INDEXES) return nullptr;
  return static_cast<Slot*>(::TlsGetValue(slot_index));
}

// The slot of the calling thread for a crash that begins now, or the last resort.
Slot& crash_begins(std::string_view cause, std::string_view meaning) noexcept {
  Slot* const slot = own_slot();
  if (slot == nullptr || slot->crashed.exchange(true)) last_resort_for_crash(cause, meaning, slot);
  last_crash.store(slot);
  ++opened;
  ::SetEvent(wake);
  slot->cause = cause;
  slot->meaning = meaning;
  return *slot;
}

[[noreturn]] void hand_over_and_park(Slot& slot) noexcept {
  const long n = record_count.fetch_add(1);
  if (n < max_recorded) {
    records[n] = &slot;
    ::ReleaseSemaphore(recorded, 1, nullptr);
  }
  for (;;) ::Sleep(INFINITE);
}

// The frames from the instruction that crashed: the calling thread's, from the exception's
// address on (the system's unwinding passes through its dispatch of the exception).
void record_frames(Slot& slot, std::uintptr_t at) noexcept {
  void* frames[max_frames];
  const USHORT count = ::CaptureStackBackTrace(0, max_frames, frames, nullptr);
  USHORT first = 0;
  for (USHORT i = 0; i < count; ++i) {
    if (reinterpret_cast<std::uintptr_t>(frames[i]) == at) {
      first = i;
      break;
    }
  }
  slot.frame_count = 0;
  for (USHORT i = first; i < count; ++i) {
    slot.frames[slot.frame_count++] = reinterpret_cast<std::uintptr_t>(frames[i]);
  }
  // Frames are described one byte back, as return addresses are; the crashing instruction is
  // the address itself.
  if (slot.frame_count > 0 && slot.frames[0] == at) slot.frames[0] += 1;
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  const Known* k = known_exception(record.ExceptionCode);
  if (k == nullptr) {
    return previous_filter != nullptr ? previous_filter(pointers) : EXCEPTION_CONTINUE_SEARCH;
  }
  Slot& slot = crash_begins(k->cause, k->meaning);
  const bool names_data = (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION ||
                           record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
                          record.NumberParameters >= 2;
  slot.has_address = true;
  slot.address = names_data ? static_cast<std::uintptr_t>(record.ExceptionInformation[1])
                            : reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
  const auto at = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
  if (record.ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
    // Too little stack is left to walk it; the instruction that overflowed it is the frame.
    slot.frames[0] = at + 1;
    slot.frame_count = 1;
  } else {
    record_frames(slot, at);
  }
  hand_over_and_park(slot);
}

// A stack overflow is taken before any handler of the thread's frames runs, while the stack
// the guard guarantees is still there: no frame of a check handles one.
LONG WINAPI on_first_sight(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  return on_unhandled_exception(pointers);
}

void on_abort(int) {
  // The C runtime puts the default back before it calls a handler.
  static_cast<void>(std::signal(SIGABRT, on_abort));
  Slot& slot = crash_begins("SIGABRT", "abort, by abort() or std::terminate");
  slot.has_address = false;
  void* frames[max_frames];
  const USHORT count = ::CaptureStackBackTrace(0, max_frames, frames, nullptr);
  slot.frame_count = count;
  for (USHORT i = 0; i < count; ++i) slot.frames[i] = reinterpret_cast<std::uintptr_t>(frames[i]);
  hand_over_and_park(slot);
}

// Times every crash from its beginning until it is reported, and the end after bound_the_end.
void watch() {
  long seen_open = 0;
  long seen_closed = 0;
  ULONGLONG deadline = 0;
  for (;;) {
    const long o = opened.load();
    const long c = closed.load();
    const ULONGLONG now = ::GetTickCount64();
    if (c != seen_closed || (o != seen_open && seen_open == seen_closed)) deadline = now + bound_ms;
    seen_open = o;
    seen_closed = c;
    DWORD timeout = INFINITE;
    if (o > c) {
      if (now >= deadline) last_resort_for_time();
      timeout = static_cast<DWORD>(deadline - now);
    }
    ::WaitForSingleObject(wake, timeout);
  }
}

void settle_crashes() {
  for (long taken = 0;; ++taken) {
    ::WaitForSingleObject(recorded, INFINITE);
    const Slot& slot = *records[taken];
    Report report;
    report.cause = slot.cause;
    report.meaning = slot.meaning;
    if (slot.has_address) report.address = slot.address;
    report.thread_id = slot.id;
    try {
      report.frames.assign(slot.frames, slot.frames + slot.frame_count);
    } catch (...) {
    }
    slot.settle(slot.context, report);
  }
}

std::expected<void, std::error_code> start(std::chrono::milliseconds bound) {
  const auto last_error = [] {
    return std::unexpected(
        std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
  };
  bound_ms = static_cast<DWORD>(bound.count());
  slot_index = ::TlsAlloc();
  if (slot_index == TLS_OUT_OF_INDEXES) return last_error();
  wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (wake == nullptr) return last_error();
  recorded = ::CreateSemaphoreW(nullptr, 0, max_recorded, nullptr);
  if (recorded == nullptr) return last_error();
  if (auto started = thread::spawn_detached(0, "crash watch", watch); !started) return started;
  if (auto started = thread::spawn_detached(0, "crash settle", settle_crashes); !started) {
    return started;
  }
  previous_filter = ::SetUnhandledExceptionFilter(on_unhandled_exception);
  if (::AddVectoredExceptionHandler(1, on_first_sight) == nullptr) return last_error();
  static_cast<void>(std::signal(SIGABRT, on_abort));
  enabled.store(true);
  return {};
}

}  // namespace

bool available() noexcept {
  return true;
}

std::expected<void, std::error_code> enable(std::chrono::milliseconds bound) {
  static std::once_flag once;
  static std::expected<void, std::error_code> result;
  std::call_once(once, [bound] { result = start(bound); });
  return result;
}

Guard::Guard(std::string_view name, Settle settle, void* context) noexcept {
  if (!enabled.load()) return;
  void* const page =
      ::VirtualAlloc(nullptr, sizeof(Slot), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (page == nullptr) return;
  auto* const slot = new (page) Slot{};
  const std::size_t kept = std::min(name.size(), sizeof(slot->name) - 1);
  std::memcpy(slot->name, name.data(), kept);
  slot->name[kept] = '\0';
  slot->settle = settle;
  slot->context = context;
  slot->id = ::GetCurrentThreadId();
  ULONG guarantee = guaranteed_stack;
  if (!::SetThreadStackGuarantee(&guarantee) || !::TlsSetValue(slot_index, slot)) {
    slot->~Slot();
    ::VirtualFree(page, 0, MEM_RELEASE);
    return;
  }
  slot_ = slot;
}

Guard::~Guard() {
  if (slot_ == nullptr) return;
  auto* const slot = static_cast<Slot*>(slot_);
  static_cast<void>(::TlsSetValue(slot_index, nullptr));
  slot->~Slot();
  ::VirtualFree(slot_, 0, MEM_RELEASE);
}

void settled() noexcept {
  if (!enabled.load()) return;
  ++closed;
  ::SetEvent(wake);
}

void bound_the_end() noexcept {
  if (!enabled.load()) return;
  ++opened;
  ::SetEvent(wake);
}

}  // namespace platform::crash
