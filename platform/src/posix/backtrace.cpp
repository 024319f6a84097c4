// What the program's own symbols and line tables say of its frames: GCC's libbacktrace where
// the build has it, else the C library's symbol names.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "demangle.hpp"
#include "platform/process.hpp"

#ifdef PLATFORM_HAS_LIBBACKTRACE
#include <backtrace.h>
#endif
#if __has_include(<dlfcn.h>)
#include <dlfcn.h>
#define PLATFORM_HAS_DLADDR 1
#endif
#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define PLATFORM_HAS_EXECINFO 1
#endif

namespace platform::process {
namespace {

#ifdef PLATFORM_HAS_LIBBACKTRACE
void ignore_error(void*, const char*, int) {}

// Made on first use and never freed (libbacktrace has no way to); threaded, since any worker
// may fail at the same time as another.
backtrace_state* shared_state() {
  static backtrace_state* const state = backtrace_create_state(nullptr, 1, ignore_error, nullptr);
  return state;
}

struct Lookup {
  std::vector<FrameInfo>* out;
  std::size_t frame;
  bool found = false;
};

// Called from C: nothing may be thrown through it, so a failure to record is a frame less.
int on_line(void* data, std::uintptr_t, const char* file, int line, const char* function) {
  auto& lookup = *static_cast<Lookup*>(data);
  if (function == nullptr && file == nullptr) return 0;
  try {
    FrameInfo info{.frame = lookup.frame};
    if (function != nullptr) info.function = demangled(function);
    if (file != nullptr) info.file = file;
    info.line = line > 0 ? static_cast<std::uint32_t>(line) : 0;
    lookup.out->push_back(std::move(info));
    lookup.found = true;
  } catch (...) {
  }
  return 0;
}

void on_symbol(void* data, std::uintptr_t, const char* name, std::uintptr_t, std::uintptr_t) {
  auto& lookup = *static_cast<Lookup*>(data);
  if (name == nullptr) return;
  try {
    lookup.out->push_back({.frame = lookup.frame, .function = demangled(name)});
    lookup.found = true;
  } catch (...) {
  }
}
#endif

// The module and the offset in it, where the dynamic loader knows the address.
void locate(std::uintptr_t address, FrameInfo& info) {
#ifdef PLATFORM_HAS_DLADDR
  Dl_info where{};
  if (::dladdr(reinterpret_cast<void*>(address), &where) == 0 || where.dli_fname == nullptr) {
    return;
  }
  const std::string path = where.dli_fname;
  info.module = path.substr(path.find_last_of('/') + 1);
  info.offset = address - reinterpret_cast<std::uintptr_t>(where.dli_fbase);
#else
  static_cast<void>(address);
  static_cast<void>(info);
#endif
}

}  // namespace

std::vector<FrameInfo> describe_frames(const Frames& frames) {
  std::vector<FrameInfo> out;
#ifdef PLATFORM_HAS_LIBBACKTRACE
  backtrace_state* const state = shared_state();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    Lookup lookup{&out, i};
    if (state != nullptr && frames[i] != 0) {
      // A return address is just past its call; the call's own line is one byte back.
      const std::uintptr_t pc = frames[i] - 1;
      backtrace_pcinfo(state, pc, on_line, ignore_error, &lookup);
      if (!lookup.found) backtrace_syminfo(state, pc, on_symbol, ignore_error, &lookup);
    }
    if (!lookup.found) {
      FrameInfo info{.frame = i};
      locate(frames[i], info);
      out.push_back(std::move(info));
    }
  }
#elif defined(PLATFORM_HAS_EXECINFO)
  std::vector<void*> addresses;
  for (const std::uintptr_t frame : frames) addresses.push_back(reinterpret_cast<void*>(frame));
  char** symbols = ::backtrace_symbols(addresses.data(), static_cast<int>(addresses.size()));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    FrameInfo info{.frame = i};
    if (symbols != nullptr) info.function = symbols[i];
    out.push_back(std::move(info));
  }
  std::free(symbols);
#else
  for (std::size_t i = 0; i < frames.size(); ++i) out.push_back({.frame = i});
#endif
  return out;
}

}  // namespace platform::process
