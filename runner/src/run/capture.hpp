#pragma once
// Per-thread capture of what checks print through std::cout, std::cerr and std::clog.
//
// One dispatching buffer sits behind each of the three streams for the life of the process;
// a thread_local target decides where a write goes. Swapping rdbuf per check instead would
// be process-wide and mix the output of checks that run at the same time.

#include <string>

namespace runner::capture {

/// Puts the dispatching buffers behind std::cout, std::cerr and std::clog. Call it before any
/// worker thread starts; later calls do nothing. Output of threads without a capture goes
/// straight to the standard output or error handle, byte for byte.
void install();

/// While alive, what the calling thread writes through the three streams is appended to
/// `sink` instead, in the order written.
class Scope {
 public:
  explicit Scope(std::string& sink) noexcept;
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  std::string* previous_;
};

}  // namespace runner::capture
