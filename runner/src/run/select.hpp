#pragma once
// Which entries a listing or run takes, and the order a run starts them in.

#include <cstdint>
#include <span>
#include <vector>

#include "options/options.hpp"
#include "runner/entry.hpp"

namespace runner {

struct Selection {
  /// The entries kept, in registry order, with `ignored` as the selection leaves it.
  std::vector<ScenarioEntry> entries;
  std::uint64_t filtered_out = 0;
};

/// Applies the filters, the skip values, the expected-failure exclusion and the ignored
/// selection of `options` to `registry`.
[[nodiscard]] Selection select(std::span<const ScenarioEntry> registry,
                               const options::RunnerOptions& options);

/// Puts `entries` in a pseudo-random order that depends only on `seed` and their names.
void shuffle(std::vector<ScenarioEntry>& entries, std::uint64_t seed);

}  // namespace runner
