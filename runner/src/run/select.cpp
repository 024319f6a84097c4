#include "run/select.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace runner {
namespace {

bool matches(std::string_view name, const std::vector<std::string>& patterns, bool exact) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
    return exact ? name == p : name.find(p) != std::string_view::npos;
  });
}

std::uint64_t fnv1a(std::string_view text) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::uint64_t mix(std::uint64_t x) noexcept {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30U)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27U)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31U);
}

}  // namespace

Selection select(std::span<const ScenarioEntry> registry, const options::RunnerOptions& options) {
  using options::IgnoredSelection;
  Selection out;
  for (const ScenarioEntry& entry : registry) {
    if (!options.filters.empty() && !matches(entry.name, options.filters, options.exact)) {
      continue;
    }
    if (!options.skip.empty() && matches(entry.name, options.skip, options.exact)) continue;
    if (options.exclude_expected_failures &&
        entry.expected_failure.mode != ExpectedFailure::Mode::none) {
      continue;
    }
    if (options.ignored_selection == IgnoredSelection::only && !entry.ignored) continue;
    if (entry.ignored && options.ignored_selection != IgnoredSelection::normal) {
      ScenarioEntry& runnable = out.adjusted.emplace_back(entry);
      runnable.ignored = false;
      out.entries.push_back(&runnable);
    } else {
      out.entries.push_back(&entry);
    }
  }
  out.filtered_out = registry.size() - out.entries.size();
  return out;
}

void shuffle(std::vector<const ScenarioEntry*>& entries, std::uint64_t seed) {
  // A key per entry from the seed and its name alone, so an entry's place does not depend on
  // which other entries were selected beside it; ties keep registry order.
  struct Keyed {
    std::uint64_t key;
    std::size_t index;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keyed.push_back({mix(seed ^ fnv1a(entries[i]->name)), i});
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return a.key != b.key ? a.key < b.key : a.index < b.index;
  });
  std::vector<const ScenarioEntry*> ordered;
  ordered.reserve(entries.size());
  for (const Keyed& k : keyed) ordered.push_back(entries[k.index]);
  entries = std::move(ordered);
}

}  // namespace runner
