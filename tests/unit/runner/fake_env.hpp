#pragma once
// An environment for option tests: fixed variables, and a record of every name asked for.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options/options.hpp"

namespace test_support {

struct FakeEnv {
  std::map<std::string, std::string, std::less<>> vars;
  std::vector<std::string> asked;

  /// A lookup that answers from `vars` and appends each name to `asked`; valid while this
  /// object lives.
  [[nodiscard]] runner::options::EnvLookup lookup() {
    return [this](std::string_view name) -> std::optional<std::string> {
      asked.emplace_back(name);
      const auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
};

}  // namespace test_support
