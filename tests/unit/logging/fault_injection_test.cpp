// The logger against file services that fail one chosen operation: for every file set below,
// the fault-free run is recorded, and then each of its operations in turn is made to fail.
// After each fault the outcome is compared with a model that applies the logger's steps to a
// map of file names, and checked on its own terms: the error comes back unchanged, the run
// stopped at the fault, and nothing was lost that the rotation rules would not discard.
//
// Layouts read as in rotate_test.cpp: "A 1:B 3:D" is corvane.log holding "A", corvane.log.1
// holding "B" and corvane.log.3 holding "D".

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/logging.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/fs_faults.hpp"
#include "temp_dir.hpp"

namespace {

namespace faults = platform::fs::faults;
using app::logging::LogConfig;
using faults::Call;
using faults::Op;

using Files = std::map<std::string, std::string>;  // file name -> content

constexpr std::string_view active = "corvane.log";
constexpr std::uint64_t no_fault = ~std::uint64_t{0};

std::string archive(std::uint64_t n) {
  return std::string(active) + "." + std::to_string(n);
}

// "A 1:B x.old:Y" as a map of file names; "corvane.log:" is an empty active file.
Files parse_layout(std::string_view layout) {
  Files files;
  std::istringstream in{std::string(layout)};
  for (std::string token; in >> token;) {
    const std::size_t colon = token.find(':');
    if (colon == std::string::npos) {
      files[std::string(active)] = token;
      continue;
    }
    const std::string key = token.substr(0, colon);
    const bool number = key.find_first_not_of("0123456789") == std::string::npos;
    files[number ? archive(std::stoull(key)) : key] = token.substr(colon + 1);
  }
  return files;
}

// The errors injected in turn: system codes, a portable condition, and the logger's own
// category, so that a translated or re-made error cannot pass for the original.
std::error_code injected_error(std::uint64_t n) {
  switch (n % 5) {
    case 0:
      return {13, std::system_category()};
    case 1:
      return {5, std::system_category()};
    case 2:
      return {28, std::system_category()};
    case 3:
      return std::make_error_code(std::errc::io_error);
    default:
      return platform::write_zero_error();
  }
}

/// The logger's steps over a map of files, failing the operation numbered `fail_at` as the
/// fault seam does.
class Model {
 public:
  Model(Files initial, bool dir_present, std::uint64_t fail_at, std::error_code error)
      : files(std::move(initial)), dir_exists(dir_present), fail_at_(fail_at), error_(error) {}

  using Result = std::optional<std::error_code>;  // the error, or nothing on success

  Result rotate(std::uint64_t max_files) {
    for (std::uint64_t i = max_files > 0 ? max_files - 1 : 0; i >= 1; --i) {
      const std::string source = archive(i);
      if (!exists(source)) continue;
      const std::string target = archive(i + 1);
      if (exists(target)) {
        if (auto e = step(Op::remove_file, target)) return e;
        files.erase(target);
      }
      if (auto e = step(Op::rename_replacing, source + "->" + target)) return e;
      move(source, target);
    }
    if (exists(std::string(active))) {
      if (auto e = step(Op::rename_replacing, std::string(active) + "->" + archive(1))) return e;
      move(std::string(active), archive(1));
    }
    const std::string overflow = archive(max_files + 1);
    if (exists(overflow)) {
      if (auto e = step(Op::remove_file, overflow)) return e;
      files.erase(overflow);
    }
    return std::nullopt;
  }

  Result write(const std::string& dir_name, const LogConfig& config, std::string_view line) {
    if (auto e = step(Op::create_directories, dir_name)) return e;
    dir_exists = true;
    const std::string name(active);
    if (exists(name)) {
      if (auto e = step(Op::file_size, name)) return e;
      if (files[name].size() >= config.max_bytes) {
        if (auto e = rotate(config.max_files)) return e;
      }
    }
    if (auto e = step(Op::open_append, name)) return e;
    files.try_emplace(name);
    for (const std::string_view bytes : {line, std::string_view("\n")}) {
      if (auto e = step(Op::write_all, std::string(bytes))) {
        static_cast<void>(step(Op::close, ""));
        return e;
      }
      files[name] += bytes;
    }
    if (config.mirror_to_console) printed = std::string(line) + "\n";
    return step(Op::close, "");
  }

  Files files;
  bool dir_exists;
  std::vector<Call> calls;
  std::string printed;
  /// The content behind the existence query that was answered "absent", if one was.
  std::optional<std::string> hidden;

 private:
  Result step(Op op, std::string what) {
    calls.push_back({op, std::move(what)});
    if (next_++ != fail_at_) return std::nullopt;
    return error_;
  }

  bool exists(const std::string& name) {
    const bool present = dir_exists && files.contains(name);
    if (!step(Op::exists, name)) return present;
    if (present) hidden = files[name];
    return false;
  }

  void move(const std::string& from, const std::string& to) {
    files[to] = std::move(files[from]);
    files.erase(from);
  }

  std::uint64_t next_ = 0;
  std::uint64_t fail_at_;
  std::error_code error_;
};

std::string show(const std::vector<Call>& calls) {
  std::string out;
  for (const Call& c : calls) {
    std::string what = c.what;
    if (what == "\n") what = "\\n";
    out += std::string(faults::name(c.op)) + "(" + what + ") ";
  }
  return out;
}

std::string show(const Files& files) {
  std::string out;
  for (const auto& [name, text] : files) out += name + ":" + text + " ";
  return out;
}

/// One logger call on a file set, as the test sees it happen.
struct Observed {
  std::optional<std::error_code> error;
  std::vector<Call> calls;
  Files files;
  bool dir_exists = false;
  std::string printed;
};

/// A call on a directory of the test: laid out anew before each run, read back after it.
class Bench {
 public:
  explicit Bench(std::filesystem::path root) : root_(std::move(root)) {}

  // `depth` levels of missing directories stand between the root and the log directory.
  void lay_out(const Files& files, bool dir_exists, int depth) {
    ASSERT_TRUE(platform::fs::remove_tree(base()));
    dir_ = base();
    for (int i = 0; i < depth; ++i) dir_ /= "level" + std::to_string(i);
    if (!dir_exists) return;
    ASSERT_TRUE(platform::fs::create_directories(dir_));
    for (const auto& [name, text] : files) {
      ASSERT_TRUE(platform::fs::write_file(dir_ / name, text)) << name;
    }
  }

  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

  template <class F>
  Observed run(std::uint64_t fail_at, std::error_code error, F&& call) {
    Observed seen;
    std::ostringstream console;
    std::streambuf* saved = std::cout.rdbuf(console.rdbuf());
    faults::arm(fail_at, error);
    seen.error = call();
    seen.calls = faults::disarm();
    std::cout.rdbuf(saved);
    seen.printed = console.str();
    seen.dir_exists = std::filesystem::exists(dir_);
    if (seen.dir_exists) {
      for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        const auto bytes = platform::fs::read_file(entry.path());
        seen.files[entry.path().filename().string()] = bytes ? *bytes : "<unreadable>";
      }
    }
    return seen;
  }

 private:
  [[nodiscard]] std::filesystem::path base() const { return root_ / "d"; }
  std::filesystem::path root_;
  std::filesystem::path dir_;
};

/// Which of the original contents survive somewhere in `after`, with the new line allowed
/// after (or instead of) the active file's own content. Unknown or copied content is an error.
struct Survey {
  std::set<std::string> found;
  std::vector<std::string> problems;
};

Survey survey(const Files& before, const Files& after, std::string_view line) {
  std::map<std::string, int> seen;
  std::set<std::string> originals;
  for (const auto& [name, text] : before) {
    if (!text.empty()) originals.insert(text);
  }
  const std::string appended = std::string(line) + "\n";
  Survey s;
  for (const auto& [name, text] : after) {
    if (originals.contains(text)) {
      ++seen[text];
      continue;
    }
    if (name == active) {
      // The active file: some original (or nothing), then a prefix of the new line.
      bool matched = appended.starts_with(text);
      for (const std::string& o : originals) {
        if (!matched && text.starts_with(o) && appended.starts_with(text.substr(o.size()))) {
          ++seen[o];
          matched = true;
        }
      }
      if (matched) continue;
    }
    if (!text.empty()) s.problems.push_back("unknown content in " + name + ": " + text);
  }
  for (const auto& [text, count] : seen) {
    if (count > 1) s.problems.push_back("content copied: " + text);
    s.found.insert(text);
  }
  return s;
}

std::set<std::string> lost(const Files& before, const std::set<std::string>& found) {
  std::set<std::string> out;
  for (const auto& [name, text] : before) {
    if (!text.empty() && !found.contains(text)) out.insert(text);
  }
  return out;
}

struct Tally {
  std::uint64_t file_sets = 0;
  std::uint64_t faults = 0;
  std::uint64_t answered_absent = 0;
  std::uint64_t violations = 0;
};

/// Runs one file set fault-free and then with a fault at every operation in turn.
template <class RealCall, class ModelCall>
void every_fault(Bench& bench, const std::string& label, const Files& files, bool dir_exists,
                 int depth, std::string_view line, RealCall&& real, ModelCall&& model,
                 Tally& tally) {
  ++tally.file_sets;
  bench.lay_out(files, dir_exists, depth);
  const Observed clean = bench.run(no_fault, {}, real);
  Model clean_model(files, dir_exists, no_fault, {});
  const auto clean_result = model(clean_model);
  const std::set<std::string> clean_lost = lost(files, survey(files, clean.files, line).found);

  auto violation = [&](const std::string& what) {
    if (++tally.violations <= 20) ADD_FAILURE() << label << ": " << what;
  };
  if (clean.error || clean_result || clean.calls != clean_model.calls ||
      clean.files != clean_model.files) {
    violation("the fault-free run differs from the model: " + show(clean.calls) + " / " +
              show(clean_model.calls) + " | " + show(clean.files) + " / " +
              show(clean_model.files));
    return;
  }

  for (std::uint64_t k = 0; k < clean.calls.size(); ++k) {
    ++tally.faults;
    const std::error_code error = injected_error(tally.faults);
    const Call& target = clean.calls[k];
    const bool query = target.op == Op::exists;
    if (query) ++tally.answered_absent;
    const std::string where = label + ", fault at " + std::to_string(k) + " " +
                              std::string(faults::name(target.op)) + "(" + target.what + ")";

    bench.lay_out(files, dir_exists, depth);
    const Observed seen = bench.run(k, error, real);
    Model expected(files, dir_exists, k, error);
    const auto expected_result = model(expected);

    std::string wrong;
    // The error comes back as it was made: same category, same value.
    if (query) {
      if (seen.error) wrong += "a query answered absent became an error; ";
    } else if (!seen.error) {
      wrong += "the injected error was not returned; ";
    } else if (&seen.error->category() != &error.category() ||
               seen.error->value() != error.value()) {
      wrong += "returned " + std::string(seen.error->category().name()) + " " +
               std::to_string(seen.error->value()) + " instead of the injected error; ";
    }
    // Up to the fault the run is the fault-free one; after a real failure nothing follows
    // but the closing of a file whose append failed.
    for (std::uint64_t i = 0; i <= k && i < seen.calls.size(); ++i) {
      if (!(seen.calls[i] == clean.calls[i])) {
        wrong += "operation " + std::to_string(i) + " differs before the fault; ";
        break;
      }
    }
    if (!query) {
      const std::size_t allowed = target.op == Op::write_all ? k + 2 : k + 1;
      if (seen.calls.size() != allowed) wrong += "operations ran after the fault; ";
    }
    // The steps applied up to the fault, as the model has them.
    if (seen.error != expected_result) wrong += "result differs from the model; ";
    if (seen.calls != expected.calls) {
      wrong += "operations " + show(seen.calls) + "instead of " + show(expected.calls) + "; ";
    }
    if (seen.dir_exists != expected.dir_exists || seen.files != expected.files) {
      wrong += "files " + show(seen.files) + "instead of " + show(expected.files) + "; ";
    }
    if (seen.printed != expected.printed) wrong += "console copy differs; ";
    // Nothing lost beyond what the rules discard (with the hidden file as an absent one).
    const Survey s = survey(files, seen.files, line);
    for (const std::string& p : s.problems) wrong += p + "; ";
    for (const std::string& gone : lost(files, s.found)) {
      if (!clean_lost.contains(gone) && !(query && expected.hidden == gone)) {
        wrong += "content lost: " + gone + "; ";
      }
    }
    if (!wrong.empty()) violation(where + ": " + wrong);
  }
}

void report(std::string_view what, const Tally& t) {
  std::cout << what << ": " << t.file_sets << " file sets, " << t.faults
            << " faults injected, one at every operation in turn (" << t.answered_absent
            << " of them existence queries answered absent), " << t.violations << " violations\n";
}

// `active` then archives 1..n present by the bits of `mask`; archive i holds the i-th letter
// after A. Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on chains of `+`.
std::string layout_of(std::string_view active_token, unsigned mask, unsigned n) {
  std::string out(active_token);
  for (unsigned i = 1; i <= n; ++i) {
    if ((mask & (1U << (i - 1))) != 0) {
      out += ' ';
      out += std::to_string(i);
      out += ':';
      out += static_cast<char>('A' + i);
    }
  }
  return out;
}

// Every subset of the archives a rotation can reach (1 to max_files + 1) and of one beyond,
// which it must leave alone, up to `cap` archives.
unsigned archives_in_play(std::uint64_t max_files, unsigned cap) {
  return static_cast<unsigned>(std::min<std::uint64_t>(max_files + 2, cap));
}

TEST(FaultInjection, RotateLogsStopsAtEveryFaultWithTheStepsBeforeItDone) {
  test_support::TempDir tmp;
  Bench bench(tmp.path());
  Tally tally;
  std::vector<std::pair<std::uint64_t, std::string>> sets;
  for (std::uint64_t max_files = 0; max_files <= 4; ++max_files) {
    const unsigned n = archives_in_play(max_files, 5);
    for (unsigned mask = 0; mask < 1U << n; ++mask) {
      for (const bool with_active : {true, false}) {
        sets.emplace_back(max_files, layout_of(with_active ? "A" : "", mask, n));
      }
    }
  }
  // The worked examples that the masks do not spell, names that are never touched, and two
  // digits.
  sets.emplace_back(2, "A 1:B 2:C 3:E");
  sets.emplace_back(3, "A corvane.log.01:X corvane.log.old:Y 2:C 3:D");
  sets.emplace_back(10, "A 1:a 2:b 3:c 4:d 5:e 6:f 7:g 8:h 9:i 10:j 11:k");
  sets.emplace_back(10, "A 9:i 10:j 11:k");
  for (const auto& [max_files, layout] : sets) {
    const std::string label = "max_files " + std::to_string(max_files) + ": " + layout;
    SCOPED_TRACE(label);
    const std::uint64_t n = max_files;
    every_fault(
        bench, label, parse_layout(layout), true, 0, "",
        [&]() -> std::optional<std::error_code> {
          const auto r = app::logging::rotate_logs(bench.dir(), n);
          if (r) return std::nullopt;
          return r.error();
        },
        [&](Model& m) { return m.rotate(n); }, tally);
  }
  // A directory that is not there: every query answers absent, with or without a fault.
  for (std::uint64_t max_files = 0; max_files <= 3; ++max_files) {
    const std::string label = "max_files " + std::to_string(max_files) + ": no directory";
    SCOPED_TRACE(label);
    every_fault(
        bench, label, {}, false, 0, "",
        [&]() -> std::optional<std::error_code> {
          const auto r = app::logging::rotate_logs(bench.dir(), max_files);
          if (r) return std::nullopt;
          return r.error();
        },
        [&](Model& m) { return m.rotate(max_files); }, tally);
  }
  report("rotate_logs", tally);
  EXPECT_GT(tally.faults, 1000U);
  EXPECT_EQ(tally.violations, 0U);
}

TEST(FaultInjection, WriteLogLineStopsAtEveryFaultWithTheStepsBeforeItDone) {
  test_support::TempDir tmp;
  Bench bench(tmp.path());
  Tally tally;
  struct Active {
    std::string_view name;
    std::string_view token;  // the active file in the layout, or nothing
    std::uint64_t max_bytes;
  };
  // The active file "AAAA" (4 bytes) against thresholds below, at and above its size.
  constexpr Active actives[] = {
      {"no active file", "", 0},
      {"size below max_bytes", "AAAA", 5},
      {"size at max_bytes", "AAAA", 4},
      {"size above max_bytes", "AAAA", 3},
      {"empty active file, max_bytes 0", "corvane.log:", 0},
  };
  const std::string line = "new line";
  std::uint64_t index = 0;
  for (std::uint64_t max_files = 0; max_files <= 4; ++max_files) {
    const unsigned n = archives_in_play(max_files, 4);
    for (unsigned mask = 0; mask < 1U << n; ++mask) {
      for (const Active& a : actives) {
        const std::string layout = layout_of(a.token, mask, n);
        const LogConfig config{max_files, a.max_bytes, ++index % 2 == 0};
        const std::string label = "max_files " + std::to_string(max_files) + ", " +
                                  std::string(a.name) + ", mirror " +
                                  (config.mirror_to_console ? "on" : "off") + ": " + layout;
        SCOPED_TRACE(label);
        every_fault(
            bench, label, parse_layout(layout), true, 0, line,
            [&]() -> std::optional<std::error_code> {
              const auto r = app::logging::write_log_line(bench.dir(), config, line);
              if (!r) return r.error();
              if (*r != bench.dir() / "corvane.log")
                return std::make_error_code(std::errc::bad_address);
              return std::nullopt;
            },
            [&](Model& m) { return m.write(bench.dir().filename().string(), config, line); },
            tally);
      }
    }
  }
  // The log directory and two ancestors missing.
  for (const bool mirror : {false, true}) {
    const LogConfig config{3, 0, mirror};
    const std::string label =
        std::string("missing directory tree, mirror ") + (mirror ? "on" : "off");
    SCOPED_TRACE(label);
    every_fault(
        bench, label, {}, false, 3, line,
        [&]() -> std::optional<std::error_code> {
          const auto r = app::logging::write_log_line(bench.dir(), config, line);
          if (r) return std::nullopt;
          return r.error();
        },
        [&](Model& m) { return m.write(bench.dir().filename().string(), config, line); }, tally);
  }
  report("write_log_line", tally);
  EXPECT_GT(tally.faults, 1000U);
  EXPECT_EQ(tally.violations, 0U);
}

}  // namespace
