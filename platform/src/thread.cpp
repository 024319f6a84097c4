// Thread services written once, over the steps of os.hpp.
#include "platform/thread.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "os.hpp"
#include "platform/console.hpp"
#include "platform/thread_exit.hpp"

namespace platform {
namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

void report_escape(const std::string& name) noexcept {
  try {
    static_cast<void>(console::write(
        console::Stream::err, "error: an exception escaped the body of thread '" + name + "'\n"));
  } catch (...) {
  }
}

}  // namespace

// An exception leaving a thread's start function ends the whole process, so none may.
PLATFORM_LETS_THREAD_EXIT_THROUGH void os::run_thread(void* start_arg) {
  const std::unique_ptr<Start> start(static_cast<Start*>(start_arg));
  if (!start->name.empty()) os::set_own_thread_name(start->name);
  try {
    start->body();
#ifdef PLATFORM_HAS_FORCED_UNWIND
  } catch (abi::__forced_unwind&) {
    // pthread_exit and cancellation unwind by this exception; it must go on.
    throw;
#endif
  } catch (...) {
    report_escape(start->name);
  }
}

std::expected<void, std::error_code> thread::spawn_detached(std::size_t stack_size,
                                                            const std::string& name,
                                                            std::function<void()> body) {
  auto start = std::make_unique<Start>(Start{name, std::move(body)});
  if (auto started = os::start_detached_thread(stack_size, start.get()); !started) return started;
  static_cast<void>(start.release());  // the thread owns it now
  return {};
}

}  // namespace platform
