#pragma once
// Waiting for other threads, built on a mutex and a condition variable alone.
//
// The Windows build's standard library (mingw-w64 GCC 12) has no native wait for std::latch,
// std::barrier, std::counting_semaphore and std::atomic::wait; its fallback can lose a wake-up
// and then waits forever. Neither may a test signal from a thread_local's destructor there:
// emutls frees a thread's thread_local storage before those destructors run.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace test_support {

/// Lets `parties` threads start at the same moment: each waits until the last has arrived.
class StartLine {
 public:
  explicit StartLine(std::size_t parties) : waiting_(parties) {}
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (--waiting_ == 0) {
      go_.notify_all();
      return;
    }
    go_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable go_;
  std::size_t waiting_;
};

/// A one-time signal shared by the thread that gives it and the one that waits for it. Each
/// side holds the shared state, so the waiter may go as soon as it wakes, while the giver is
/// still leaving notify().
class Signal {
 public:
  Signal() : state_(std::make_shared<State>()) {}
  void notify() const {
    {
      const std::lock_guard lock(state_->mutex);
      state_->given = true;
    }
    state_->changed.notify_all();
  }
  void wait() const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->given; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool given = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace test_support
