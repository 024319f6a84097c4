#pragma once
// The fault-injection test's bench, which lays out a log directory before each run of a logger
// call and reads it back after, and an interpreter of recorded file operations: it knows what
// a rename, a deletion or an append does to a file set, and nothing of rotation.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "log_notation.hpp"
#include "platform/fs_faults.hpp"

namespace fault_harness {

using platform::fs::faults::Call;
using platform::fs::faults::Op;
using test_support::Files;

/// A log directory: whether it exists, and its files.
struct DirState {
  bool present = false;
  Files files;
  friend bool operator==(const DirState&, const DirState&) = default;
};

/// What applying operations noticed.
struct Replayed {
  std::string problems;   ///< operations that could not have succeeded, empty when none
  bool replaced = false;  ///< a rename replaced an existing file
};

/// Applies `calls` to `state` in order: a rename moves a file, replacing its target; a
/// deletion drops one; an open creates the file that the appends after it extend; creating
/// the directories makes the directory exist; queries and closes change nothing.
Replayed replay(DirState& state, std::span<const Call> calls);

/// One run of a logger call as the test saw it.
struct Observed {
  std::optional<std::error_code> error;
  std::vector<Call> calls;
  DirState after;
  std::string printed;  ///< what reached standard output
};

/// A logger call on the log directory it is given: the error it returned, if any.
using LoggerCall = std::function<std::optional<std::error_code>(const std::filesystem::path&)>;

/// A log directory below `root`, laid out anew before each run.
class Bench {
 public:
  explicit Bench(std::filesystem::path root) : root_(std::move(root)) {}

  /// Makes the directory hold `files`, or, with `missing_levels` above 0, makes that many
  /// directories down to the log directory missing.
  void lay_out(const Files& files, int missing_levels);

  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

  /// Runs `call` on the directory with operation `fail_at` failing with `error`.
  Observed run(std::uint64_t fail_at, std::error_code error, const LoggerCall& call);

 private:
  std::filesystem::path root_;
  std::filesystem::path dir_;
};

/// Which of the original contents survive somewhere in `after`, with the new line allowed
/// after (or instead of) the active file's own content. Unknown or copied content is a
/// problem.
struct Survey {
  std::set<std::string> found;
  std::vector<std::string> problems;
};
Survey survey(const Files& before, const Files& after, std::string_view line);

/// The non-empty contents of `before` missing from `found`.
std::set<std::string> lost(const Files& before, const std::set<std::string>& found);

/// One logger call on one file set, and what its fault-free run must be.
struct Case {
  std::string label;
  Files before;
  int missing_levels = 0;
  std::string line;  // what the call appends: nothing for a rotation
  bool mirror = false;
  LoggerCall call;
  /// What is wrong with the fault-free run; empty when nothing is.
  std::function<std::string(const Observed&)> check_clean;

  [[nodiscard]] DirState initial() const { return {missing_levels == 0, before}; }
};

struct Tally {
  std::uint64_t file_sets = 0;
  std::uint64_t faults = 0;
  std::uint64_t answered_absent = 0;
  std::uint64_t violations = 0;
};

/// Runs the file set of `c` fault-free and then with a fault at every operation in turn,
/// adding what it finds wrong to the violations of `tally` (and failing the test).
void every_fault(Bench& bench, const Case& c, Tally& tally);

/// Prints the tally of one test.
void report(std::string_view what, const Tally& t);

/// "exists(corvane.log.2) rename_replacing(corvane.log.2->corvane.log.3) ..."
std::string show(std::span<const Call> calls);
/// "corvane.log:A corvane.log.1:B ", or "no directory".
std::string show(const DirState& state);

}  // namespace fault_harness
