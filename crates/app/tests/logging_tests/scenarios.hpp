#pragma once
// The program's table of scenario entries, for its entry and for the repository's tests.

#include <span>

#include "runner/entry.hpp"

namespace logging_tests {

/// The five scenarios, ascending by name.
extern const std::span<const runner::ScenarioEntry> scenarios;

}  // namespace logging_tests
