#pragma once
// A registered check, built into the program as constant data.

#include <cstdint>
#include <optional>
#include <string_view>

namespace runner {

/// What sort of check an entry is; it picks the time thresholds and the JUnit class name.
enum class Kind : std::uint8_t { unit, integration, doc_example, unclassified };

/// Whether a check passes only by failing, and what its failure message must then contain.
struct ExpectedFailure {
  enum class Mode : std::uint8_t { none, expected, expected_with_fragment };
  Mode mode = Mode::none;
  std::string_view fragment = {};  ///< with expected_with_fragment only
};

/// One check: its name, where it is declared, its flags, its kind and its body. Returning
/// from `body` means the check passed; throwing (a runner::Failure, as a rule) means it failed.
struct ScenarioEntry {
  std::string_view name;
  bool ignored = false;
  std::optional<std::string_view> ignore_message = std::nullopt;
  std::string_view source_path = {};
  std::uint32_t start_line = 0;
  std::uint32_t start_col = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_col = 0;
  ExpectedFailure expected_failure = {};
  bool compile_fail = false;  ///< documentation example that must fail to build
  bool build_only = false;    ///< documentation example that is built but not run
  Kind kind = Kind::unclassified;
  void (*body)() = nullptr;
};

}  // namespace runner
