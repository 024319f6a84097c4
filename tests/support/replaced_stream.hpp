#pragma once
// Stand-ins for standard output or standard error: a pipe that the test reads back, or the
// null device.

#include <cstdio>
#include <optional>
#include <string>

#include "platform/console.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace test_support {

#ifdef _WIN32
using NativeHandle = HANDLE;
#else
using NativeHandle = int;
#endif

/// Puts `replacement`, which it takes over, in place of standard output or standard error
/// until restore() or its end, and closes it then.
class ReplacedStream {
 public:
  ReplacedStream(platform::console::Stream s, NativeHandle replacement) {
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef _WIN32
    id_ = s == platform::console::Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    replacement_ = replacement;
    saved_ = ::GetStdHandle(id_);
    ::SetStdHandle(id_, replacement);
#else
    target_ = s == platform::console::Stream::out ? STDOUT_FILENO : STDERR_FILENO;
    saved_ = ::dup(target_);
    ::dup2(replacement, target_);
    ::close(replacement);
#endif
  }
  ReplacedStream(const ReplacedStream&) = delete;
  ReplacedStream& operator=(const ReplacedStream&) = delete;
  ~ReplacedStream() {
    restore();
  }

  /// Gives the stream back; the replacement closes, so that a pipe's reader sees the end.
  void restore() {
    if (restored_) return;
    restored_ = true;
#ifdef _WIN32
    ::SetStdHandle(id_, saved_);
    ::CloseHandle(replacement_);
#else
    ::dup2(saved_, target_);
    ::close(saved_);
#endif
  }

 private:
  bool restored_ = false;
#ifdef _WIN32
  DWORD id_ = 0;
  HANDLE replacement_ = nullptr;
  HANDLE saved_ = nullptr;
#else
  int target_ = -1;
  int saved_ = -1;
#endif
};

/// The write end of a fresh pipe in place of a standard stream, so that a test reads back
/// exactly what reached the stream.
class PipedStream {
 public:
  explicit PipedStream(platform::console::Stream s) {
#ifdef _WIN32
    HANDLE writer = nullptr;
    if (!::CreatePipe(&reader_, &writer, nullptr, 0)) return;
#else
    int fds[2];
    if (::pipe(fds) != 0) return;
    reader_ = fds[0];
    const int writer = fds[1];
#endif
    replaced_.emplace(s, writer);
  }
  PipedStream(const PipedStream&) = delete;
  PipedStream& operator=(const PipedStream&) = delete;
  ~PipedStream() {
    restore();
    close_reader();
  }

  bool ok() const {
    return replaced_.has_value();
  }

  // Gives the stream back; the pipe's write end closes, so a reader sees the end.
  void restore() {
    if (replaced_) replaced_->restore();
  }

  void close_reader() {
    if (!replaced_ || reader_closed_) return;
    reader_closed_ = true;
#ifdef _WIN32
    ::CloseHandle(reader_);
#else
    ::close(reader_);
#endif
  }

  // Everything up to the end of the pipe.
  std::string read_all() {
    std::string out;
    char buffer[4096];
    for (;;) {
#ifdef _WIN32
      DWORD got = 0;
      if (!::ReadFile(reader_, buffer, sizeof(buffer), &got, nullptr) || got == 0) break;
#else
      const ssize_t got = ::read(reader_, buffer, sizeof(buffer));
      if (got <= 0) break;
#endif
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
  }

 private:
  NativeHandle reader_{};
  bool reader_closed_ = false;
  std::optional<ReplacedStream> replaced_;
};

/// The null device in place of a standard stream: a character device, yet no terminal.
class NullDeviceStream {
 public:
  explicit NullDeviceStream(platform::console::Stream s) {
#ifdef _WIN32
    const HANDLE device = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) return;
#else
    const int device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (device < 0) return;
#endif
    replaced_.emplace(s, device);
  }

  bool ok() const {
    return replaced_.has_value();
  }

 private:
  std::optional<ReplacedStream> replaced_;
};

}  // namespace test_support
