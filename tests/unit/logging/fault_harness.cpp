#include "fault_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <sstream>
#include <streambuf>
#include <utility>

#include "platform/error.hpp"
#include "platform/fs.hpp"

namespace fault_harness {
namespace faults = platform::fs::faults;
namespace {

constexpr std::uint64_t no_fault = ~std::uint64_t{0};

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

std::size_t appends(std::span<const Call> calls) {
  return static_cast<std::size_t>(std::count_if(
      calls.begin(), calls.end(), [](const Call& c) { return c.op == Op::write_all; }));
}

std::string describe(const std::optional<std::error_code>& error) {
  if (!error) return "success";
  return std::string(error->category().name()) + " " + std::to_string(error->value());
}

// What was lost that the rules do not discard, with the file behind a query answered absent
// counted as absent: `done` are the operations before that query, if one was failed.
std::string losses(const Case& c, const Observed& seen, const std::set<std::string>& clean_lost,
                   const Call& target, std::span<const Call> done) {
  std::optional<std::string> hidden;
  if (target.op == Op::exists) {
    DirState at_fault = c.initial();
    static_cast<void>(replay(at_fault, done));
    const auto it = at_fault.files.find(target.what);
    if (at_fault.present && it != at_fault.files.end()) hidden = it->second;
  }
  std::string wrong;
  const Survey s = survey(c.before, seen.after.files, c.line);
  for (const std::string& p : s.problems) wrong += p + "; ";
  for (const std::string& gone : lost(c.before, s.found)) {
    if (!clean_lost.contains(gone) && hidden != gone) wrong += "content lost: " + gone + "; ";
  }
  return wrong;
}

/// What is wrong with the run that failed operation `k` of the fault-free run `clean`.
std::string check_fault(const Case& c, const Observed& clean, std::size_t k, std::error_code error,
                        const Observed& seen, const std::set<std::string>& clean_lost) {
  const Call& target = clean.calls[k];
  const bool query = target.op == Op::exists;
  const std::span<const Call> before_fault = std::span(clean.calls).first(k);
  std::string wrong;
  // The error comes back as it was made: same category, same value.
  if (query && seen.error) {
    wrong += "a query answered absent became " + describe(seen.error) + "; ";
  } else if (!query && (!seen.error || &seen.error->category() != &error.category() ||
                        seen.error->value() != error.value())) {
    wrong += "returned " + describe(seen.error) + " for " + describe(error) + "; ";
  }
  // Up to the fault the run is the fault-free one; after a real failure nothing follows
  // but the closing of the file whose append failed.
  const std::span<const Call> after_fault =
      std::span(seen.calls).subspan(std::min(k + 1, seen.calls.size()));
  if (seen.calls.size() <= k ||
      !std::equal(before_fault.begin(), before_fault.end(), seen.calls.begin()) ||
      !(seen.calls[k] == target)) {
    wrong += "operations differ before the fault: " + show(seen.calls) + "; ";
  } else if (!query) {
    const std::vector<Call> close{{Op::close, ""}};
    if (!std::ranges::equal(after_fault,
                            target.op == Op::write_all ? close : std::vector<Call>{})) {
      wrong += "operations after the fault: " + show(after_fault) + "; ";
    }
  }
  // The files are what the operations that took effect leave: those before the fault, and
  // after a query answered absent every other operation of the run.
  std::vector<Call> done(before_fault.begin(), before_fault.end());
  if (query) done.insert(done.end(), after_fault.begin(), after_fault.end());
  DirState expected = c.initial();
  wrong += replay(expected, done).problems;
  if (seen.after != expected) {
    wrong += "files " + show(seen.after) + "instead of " + show(expected) + "; ";
  }
  // The console copy follows the line into the file.
  const bool line_written = appends(done) == appends(clean.calls);
  if (seen.printed != (c.mirror && line_written ? c.line + "\n" : "")) {
    wrong += "console copy \"" + seen.printed + "\"; ";
  }
  return wrong + losses(c, seen, clean_lost, target, before_fault);
}

}  // namespace

Replayed replay(DirState& state, std::span<const Call> calls) {
  Replayed out;
  std::optional<std::string> open;  // the file that appends go to
  auto problem = [&](const Call& c, std::string_view why) {
    out.problems += std::string(faults::name(c.op)) + "(" + c.what + ") " + std::string(why) + "; ";
  };
  for (const Call& c : calls) {
    switch (c.op) {
      case Op::create_directories:
        state.present = true;
        break;
      case Op::rename_replacing: {
        const std::size_t arrow = c.what.find("->");
        const std::string from = c.what.substr(0, arrow);
        const std::string to = c.what.substr(arrow + 2);
        const auto source = state.files.find(from);
        if (source == state.files.end()) {
          problem(c, "renames a file that is not there");
          break;
        }
        std::string text = std::move(source->second);
        state.files.erase(source);
        out.replaced |= state.files.contains(to);
        state.files[to] = std::move(text);
        break;
      }
      case Op::remove_file:
        if (state.files.erase(c.what) == 0) problem(c, "deletes a file that is not there");
        break;
      case Op::open_append:
        if (!state.present) problem(c, "opens a file in a missing directory");
        state.files.try_emplace(c.what);
        open = c.what;
        break;
      case Op::write_all:
        if (!open) {
          problem(c, "appends without an open file");
          break;
        }
        state.files[*open] += c.what;
        break;
      case Op::close:
        open.reset();
        break;
      case Op::exists:
      case Op::file_size:
        break;
      default:
        problem(c, "is not an operation of the logger");
    }
  }
  return out;
}

void Bench::lay_out(const Files& files, int missing_levels) {
  const std::filesystem::path base = root_ / "d";
  ASSERT_TRUE(platform::fs::remove_tree(base));
  dir_ = base;
  for (int i = 1; i < missing_levels; ++i) dir_ /= "level" + std::to_string(i);
  if (missing_levels > 0) return;
  ASSERT_TRUE(platform::fs::create_directories(dir_));
  for (const auto& [name, text] : files) {
    ASSERT_TRUE(platform::fs::write_file(dir_ / name, text)) << name;
  }
}

Observed Bench::run(std::uint64_t fail_at, std::error_code error, const LoggerCall& call) {
  Observed seen;
  std::ostringstream console;
  std::streambuf* const saved = std::cout.rdbuf(console.rdbuf());
  faults::arm(fail_at, error);
  seen.error = call(dir_);
  seen.calls = faults::disarm();
  std::cout.rdbuf(saved);
  seen.printed = console.str();
  seen.after.present = std::filesystem::exists(dir_);
  if (seen.after.present) {
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      const auto bytes = platform::fs::read_file(entry.path());
      seen.after.files[entry.path().filename().string()] = bytes ? *bytes : "<unreadable>";
    }
  }
  return seen;
}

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
    if (name == test_support::active_file) {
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

std::string show(std::span<const Call> calls) {
  std::string out;
  for (const Call& c : calls) {
    std::string what = c.what;
    if (what == "\n") what = "\\n";
    out += std::string(faults::name(c.op)) + "(" + what + ") ";
  }
  return out;
}

std::string show(const DirState& state) {
  if (!state.present) return "no directory";
  std::string out;
  for (const auto& [name, text] : state.files) out += name + ":" + text + " ";
  return out;
}

/// Runs one file set fault-free and then with a fault at every operation in turn.
void every_fault(Bench& bench, const Case& c, Tally& tally) {
  ++tally.file_sets;
  auto violation = [&](const std::string& what) {
    if (++tally.violations <= 20) ADD_FAILURE() << c.label << ": " << what;
  };
  bench.lay_out(c.before, c.missing_levels);
  const Observed clean = bench.run(no_fault, {}, c.call);
  std::string wrong = c.check_clean(clean);
  if (clean.error) wrong += "returned " + describe(clean.error) + "; ";
  DirState replayed = c.initial();
  wrong += replay(replayed, clean.calls).problems;
  if (replayed != clean.after) wrong += "the operations do not explain the files; ";
  if (clean.printed != (c.mirror ? c.line + "\n" : "")) {
    wrong += "console copy \"" + clean.printed + "\"; ";
  }
  if (!wrong.empty()) {
    violation("fault-free: " + wrong + "operations " + show(clean.calls) + "files " +
              show(clean.after));
    return;
  }
  const std::set<std::string> clean_lost =
      lost(c.before, survey(c.before, clean.after.files, c.line).found);
  for (std::size_t k = 0; k < clean.calls.size(); ++k) {
    ++tally.faults;
    if (clean.calls[k].op == Op::exists) ++tally.answered_absent;
    const std::error_code error = injected_error(tally.faults);
    bench.lay_out(c.before, c.missing_levels);
    const Observed seen = bench.run(k, error, c.call);
    const std::string problems = check_fault(c, clean, k, error, seen, clean_lost);
    if (!problems.empty()) {
      violation("fault at " + std::to_string(k) + " " + show(std::span(&clean.calls[k], 1)) + ": " +
                problems);
    }
  }
}

void report(std::string_view what, const Tally& t) {
  std::cout << what << ": " << t.file_sets << " file sets, " << t.faults
            << " faults injected, one at every operation in turn (" << t.answered_absent
            << " of them existence queries answered absent), " << t.violations << " violations\n";
}

}  // namespace fault_harness
