#pragma once
// A pipe in place of standard output or standard error, read back by the test.

#include <cstdio>
#include <string>

#include "platform/console.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace test_support {

// Puts the write end of a fresh pipe in place of standard output or standard error, so that
// a test reads back exactly what reached the stream.
class PipedStream {
 public:
  explicit PipedStream(platform::console::Stream s) {
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef _WIN32
    id_ = s == platform::console::Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    HANDLE writer = nullptr;
    if (!::CreatePipe(&reader_, &writer, nullptr, 0)) return;
    saved_ = ::GetStdHandle(id_);
    ::SetStdHandle(id_, writer);
#else
    target_ = s == platform::console::Stream::out ? STDOUT_FILENO : STDERR_FILENO;
    int fds[2];
    if (::pipe(fds) != 0) return;
    saved_ = ::dup(target_);
    ::dup2(fds[1], target_);
    ::close(fds[1]);
    reader_ = fds[0];
#endif
    ok_ = true;
  }
  PipedStream(const PipedStream&) = delete;
  PipedStream& operator=(const PipedStream&) = delete;
  ~PipedStream() {
    restore();
    close_reader();
  }

  bool ok() const {
    return ok_;
  }

  // Gives the stream back; the pipe's write end closes, so a reader sees the end.
  void restore() {
    if (!ok_ || restored_) return;
    restored_ = true;
#ifdef _WIN32
    const HANDLE writer = ::GetStdHandle(id_);
    ::SetStdHandle(id_, saved_);
    ::CloseHandle(writer);
#else
    ::dup2(saved_, target_);
    ::close(saved_);
#endif
  }

  void close_reader() {
    if (!ok_ || reader_closed_) return;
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
  bool ok_ = false;
  bool restored_ = false;
  bool reader_closed_ = false;
#ifdef _WIN32
  DWORD id_ = 0;
  HANDLE reader_ = nullptr;
  HANDLE saved_ = nullptr;
#else
  int target_ = -1;
  int reader_ = -1;
  int saved_ = -1;
#endif
};

}  // namespace test_support
