// POSIX: fatal signals caught on an alternate signal stack per guarded thread. The handler
// only records (into the guard's own mapping), writes to a pipe and parks its thread; a
// watchdog thread times what follows and a settling thread hands the record on.
#include "platform/crash.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <string>

#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define PLATFORM_HAS_EXECINFO 1
#endif

#include "crash_notice.hpp"
#include "platform/console.hpp"
#include "platform/thread.hpp"

// A sanitizer reports these signals itself, with more than a crash record can say; its own
// handler stays in place and crashes end the process as the sanitizer decides.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLATFORM_SANITIZER_OWNS_SIGNALS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PLATFORM_SANITIZER_OWNS_SIGNALS 1
#endif
#endif

namespace platform::crash {
namespace {

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t max_frames = 128;
// Room for the handler and the unwinder that collects the frames (which, measured, use less
// than a quarter of it).
constexpr std::size_t alternate_stack_size = std::size_t{64} << 10;

struct Slot {
  char name[64];
  Settle settle;
  void* context;
  bool has_id;
  std::uint64_t id;
  std::uintptr_t stack_low;  // the lowest usable address of the thread's stack
  std::size_t mapped;
  stack_t previous;
  // Filled by the handler.
  std::atomic<bool> crashed;
  int signal;
  bool has_address;
  std::uintptr_t address;
  bool overflow;
  int frame_count;
  std::uintptr_t frames[max_frames];
};

enum class Kind : int { crashed, recorded, settled, end };

struct Message {
  Kind kind;
  Slot* slot;
};

thread_local Slot* current_slot = nullptr;

std::atomic<bool> enabled{false};
std::atomic<Slot*> last_crash{nullptr};
// Read only once start() has set them.
int watch_pipe[2];
int settle_pipe[2];
long bound_ms;

// Every POSIX system has a page size, so this sysconf() never fails.
std::size_t page_size() noexcept {
  return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t slot_pages() noexcept {
  const std::size_t page = page_size();
  return (sizeof(Slot) + page - 1) / page * page;
}

std::string_view signal_name(int sig) noexcept {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "a fatal signal";
  }
}

std::string_view signal_meaning(int sig, bool overflow) noexcept {
  if (overflow) return "stack overflow";
  switch (sig) {
    case SIGSEGV:
      return "invalid memory reference";
    case SIGBUS:
      return "access to memory that does not exist";
    case SIGILL:
      return "illegal instruction";
    case SIGFPE:
      return "arithmetic error, such as an integer division by zero";
    case SIGABRT:
      return "abort, by abort() or std::terminate";
    default:
      return "unknown";
  }
}

// The name of the check whose crash is being settled, if any.
const char* crashed_check() noexcept {
  const Slot* crashed = last_crash.load();
  return crashed != nullptr ? crashed->name : nullptr;
}

[[noreturn]] void end_with(const NoticeLine& line) noexcept {
  // Through the console's own loop: plain write(2) calls, a short or interrupted one continued.
  static_cast<void>(console::write(console::Stream::err, line.text()));
  ::_exit(last_resort_status);
}

[[noreturn]] void last_resort_for_signal(int sig, const Slot* slot) noexcept {
  end_with(crash_notice(signal_name(sig), signal_meaning(sig, false),
                        slot != nullptr ? slot->name : nullptr, crashed_check()));
}

[[noreturn]] void last_resort_for_time() noexcept {
  end_with(time_notice(static_cast<unsigned long long>(bound_ms), crashed_check()));
}

void send(int fd, const Message& message) noexcept {
  // Smaller than PIPE_BUF, so written whole or not at all.
  for (;;) {
    const ssize_t n = ::write(fd, &message, sizeof(message));
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

bool receive(int fd, Message& message) noexcept {
  for (;;) {
    const ssize_t n = ::read(fd, &message, sizeof(message));
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(sizeof(message));
  }
}

[[noreturn]] void park() noexcept {
  sigset_t all;
  ::sigfillset(&all);
  for (;;) ::sigsuspend(&all);
}

std::uintptr_t faulting_pc(void* context) noexcept {
#if defined(__linux__) && defined(__x86_64__)
  return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__linux__) && defined(__aarch64__)
  return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
  static_cast<void>(context);
  return 0;
#endif
}

void record_frames(Slot& slot, void* context) noexcept {
  slot.frame_count = 0;
#ifdef PLATFORM_HAS_EXECINFO
  void* raw[max_frames];
  const int count = ::backtrace(raw, static_cast<int>(max_frames));
  // The unwinder passes through the signal frame to the instruction that crashed; what lies
  // before it is the handler's own.
  const std::uintptr_t pc = faulting_pc(context);
  int first = 0;
  for (int i = 0; i < count; ++i) {
    if (reinterpret_cast<std::uintptr_t>(raw[i]) == pc) {
      first = i;
      break;
    }
  }
  for (int i = first; i < count; ++i) {
    slot.frames[slot.frame_count++] = reinterpret_cast<std::uintptr_t>(raw[i]);
  }
  // Frames are described one byte back, as return addresses are; the crashing instruction is
  // the address itself.
  if (pc != 0 && slot.frame_count > 0 && slot.frames[0] == pc) slot.frames[0] = pc + 1;
#else
  static_cast<void>(context);
#endif
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  Slot* const slot = current_slot;
  if (slot == nullptr || slot->crashed.exchange(true)) last_resort_for_signal(sig, slot);
  last_crash.store(slot);
  // From here the bound runs, also should the recording below never end.
  send(watch_pipe[1], {Kind::crashed, slot});
  slot->signal = sig;
  slot->has_address = sig != SIGABRT && info != nullptr;
  slot->address = slot->has_address ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
  const std::uintptr_t page = page_size();
  slot->overflow = sig == SIGSEGV && slot->has_address && slot->stack_low != 0 &&
                   slot->address < slot->stack_low + page &&
                   slot->address + (std::uintptr_t{1} << 20) >= slot->stack_low;
  record_frames(*slot, context);
  send(watch_pipe[1], {Kind::recorded, slot});
  park();
}

// Times every crash from its signal until it is reported, and the end after bound_the_end.
void watch() {
  using Clock = std::chrono::steady_clock;
  int open = 0;
  Clock::time_point deadline{};
  for (;;) {
    int timeout = -1;
    if (open > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) last_resort_for_time();
      timeout = static_cast<int>(left);
    }
    pollfd fd{watch_pipe[0], POLLIN, 0};
    const int ready = ::poll(&fd, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;  // the deadline check above ends it
    Message message{};
    if (!receive(watch_pipe[0], message)) return;
    const auto now = Clock::now();
    switch (message.kind) {
      case Kind::crashed:
      case Kind::end:
        if (open == 0) deadline = now + std::chrono::milliseconds(bound_ms);
        ++open;
        break;
      case Kind::recorded:
        send(settle_pipe[1], message);
        break;
      case Kind::settled:
        if (open > 0) --open;
        deadline = now + std::chrono::milliseconds(bound_ms);
        break;
    }
  }
}

void settle_crashes() {
  for (;;) {
    Message message{};
    if (!receive(settle_pipe[0], message)) return;
    const Slot& slot = *message.slot;
    Report report;
    report.cause = signal_name(slot.signal);
    report.meaning = signal_meaning(slot.signal, slot.overflow);
    if (slot.has_address) report.address = slot.address;
    if (slot.has_id) report.thread_id = slot.id;
    try {
      report.frames.assign(slot.frames, slot.frames + slot.frame_count);
    } catch (...) {
    }
    slot.settle(slot.context, report);
  }
}

std::error_code last_errno() noexcept {
  return {errno, std::system_category()};
}

std::expected<void, std::error_code> start(std::chrono::milliseconds bound) {
  bound_ms = static_cast<long>(bound.count());
  if (::pipe(watch_pipe) != 0 || ::pipe(settle_pipe) != 0) return std::unexpected(last_errno());
  for (const int fd : {watch_pipe[0], watch_pipe[1], settle_pipe[0], settle_pipe[1]}) {
    static_cast<void>(::fcntl(fd, F_SETFD, FD_CLOEXEC));
  }
#ifdef PLATFORM_HAS_EXECINFO
  // The unwinder's first use allocates (and may load libgcc); a handler must find it ready.
  void* warm[4];
  static_cast<void>(::backtrace(warm, static_cast<int>(std::size(warm))));
#endif
  if (auto started = thread::spawn_detached(0, "crash watch", watch); !started) return started;
  if (auto started = thread::spawn_detached(0, "crash settle", settle_crashes); !started) {
    return started;
  }
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  // SA_NODEFER: a crash inside the handler reaches it again (and the last resort) instead of
  // ending the process by the blocked signal.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  ::sigemptyset(&action.sa_mask);
  for (const int sig : fatal_signals) {
    if (::sigaction(sig, &action, nullptr) != 0) return std::unexpected(last_errno());
  }
  enabled.store(true);
  return {};
}

}  // namespace

bool available() noexcept {
#ifdef PLATFORM_SANITIZER_OWNS_SIGNALS
  return false;
#else
  return true;
#endif
}

std::expected<void, std::error_code> enable(std::chrono::milliseconds bound) {
  if (!available()) return {};
  static std::once_flag once;
  static std::expected<void, std::error_code> result;
  std::call_once(once, [bound] { result = start(bound); });
  return result;
}

Guard::Guard(std::string_view name, Settle settle, void* context) noexcept {
  if (!enabled.load()) return;
  const std::size_t mapped = slot_pages() + alternate_stack_size;
  void* const base =
      ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return;
  auto* const slot = new (base) Slot{};
  slot->mapped = mapped;
  const std::size_t kept = std::min(name.size(), sizeof(slot->name) - 1);
  std::memcpy(slot->name, name.data(), kept);
  slot->name[kept] = '\0';
  slot->settle = settle;
  slot->context = context;
  if (const auto id = thread::current_id()) {
    slot->has_id = true;
    slot->id = *id;
  }
#ifdef __GLIBC__
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
    void* low = nullptr;
    std::size_t size = 0;
    if (::pthread_attr_getstack(&attr, &low, &size) == 0) {
      slot->stack_low = reinterpret_cast<std::uintptr_t>(low);
    }
    ::pthread_attr_destroy(&attr);
  }
#endif
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(base) + slot_pages();
  stack.ss_size = alternate_stack_size;
  if (::sigaltstack(&stack, &slot->previous) != 0) {
    ::munmap(base, mapped);
    return;
  }
  current_slot = slot;
  slot_ = slot;
}

Guard::~Guard() {
  if (slot_ == nullptr) return;
  auto* const slot = static_cast<Slot*>(slot_);
  current_slot = nullptr;
  static_cast<void>(::sigaltstack(&slot->previous, nullptr));
  const std::size_t mapped = slot->mapped;
  slot->~Slot();
  ::munmap(slot_, mapped);
}

void settled() noexcept {
  if (enabled.load()) send(watch_pipe[1], {Kind::settled, nullptr});
}

void bound_the_end() noexcept {
  if (enabled.load()) send(watch_pipe[1], {Kind::end, nullptr});
}

}  // namespace platform::crash
