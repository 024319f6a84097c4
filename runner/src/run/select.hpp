#pragma once
// Which entries a listing or run takes, and the order a run starts them in.

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "options/options.hpp"
#include "runner/entry.hpp"

namespace runner {

/// The entries kept, in registry order, with `ignored` as the selection leaves it. An entry
/// whose flag the selection changes is a copy held in `adjusted`; every other one points
/// into the registry, so a long run does not hold a copy of every entry.
struct Selection {
  Selection() = default;
  Selection(Selection&&) = default;
  Selection& operator=(Selection&&) = default;
  Selection(const Selection&) = delete;  // `entries` may point into `adjusted`
  Selection& operator=(const Selection&) = delete;
  ~Selection() = default;

  std::vector<const ScenarioEntry*> entries;
  std::deque<ScenarioEntry> adjusted;
  std::uint64_t filtered_out = 0;
};

/// Applies the filters, the skip values, the expected-failure exclusion and the ignored
/// selection of `options` to `registry`.
[[nodiscard]] Selection select(std::span<const ScenarioEntry> registry,
                               const options::RunnerOptions& options);

/// Puts `entries` in a pseudo-random order that depends only on `seed` and their names.
void shuffle(std::vector<const ScenarioEntry*>& entries, std::uint64_t seed);

}  // namespace runner
