#pragma once
// The last steps of the threads this layer starts, which the process waits for before it ends.
//
// Under Wine a process that ends while one of its threads is in the system's last steps of
// ending can itself die of a segmentation fault after all its output: the signal that stops
// the other threads reaches that one halfway through. About 1 failing run in 800 did so here.
// Windows stops such a thread cleanly; there the wait only delays the end by that thread's
// last steps.

namespace platform::windows {

/// Called by each started thread when its own code is done, just before it returns.
void note_thread_ending() noexcept;

/// Waits until every thread that noted its ending has ended, at most a second in all.
void wait_for_ending_threads() noexcept;

}  // namespace platform::windows
