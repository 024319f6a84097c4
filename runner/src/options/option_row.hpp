#pragma once
// What a row of the option table is: the shape of one option (its names, value, check, gate,
// store and help), the stores of plain fields, and the compile-time text that help lines are
// joined from. The rows themselves are in table.hpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "options/options.hpp"

namespace runner::options {

enum class Arity : std::uint8_t { flag, single, repeatable };

/// How a value is checked before it is stored; a flag has none.
enum class ValueCheck : std::uint8_t {
  none,
  text,          ///< any text
  number,        ///< an unsigned decimal of 64 bits
  nonzero_word,  ///< an unsigned decimal of machine-word width, not zero
  one_of,        ///< one of the row's choices
};

/// Experimental options are refused unless -Z unstable-options unlocks them: `up_front` by
/// the gate, in table order, before the time settings are read; `own_pass` by the pass that
/// acts on the option, before it looks at the value.
enum class Gate : std::uint8_t { none, up_front, own_pass };

/// One accepted word of a `ValueCheck::one_of` option and the enumerator it stands for.
struct Choice {
  std::string_view word;
  std::uint64_t value;
  bool experimental = false;
};

/// A value that passed its check: the text as given, and the number it reads as (for a
/// choice, the value of the chosen word).
struct CheckedValue {
  std::string_view text;
  std::uint64_t number = 0;
};

/// Puts one occurrence of an option into its field.
using Store = void (*)(RunnerOptions&, const CheckedValue&);

/// The store of a plain field: a flag sets a boolean, text fills an optional or is appended
/// to a list, and a number or a choice becomes the field's value.
template <auto field>
void store_into(RunnerOptions& options, const CheckedValue& value) {
  auto& target = options.*field;
  using Field = std::remove_cvref_t<decltype(target)>;
  if constexpr (std::is_same_v<Field, bool>) {
    target = true;
  } else if constexpr (std::is_same_v<Field, std::vector<std::string>>) {
    target.emplace_back(value.text);
  } else if constexpr (std::is_same_v<Field, std::optional<std::string>>) {
    target = std::string(value.text);
  } else if constexpr (std::is_enum_v<Field>) {
    target = static_cast<Field>(value.number);
  } else {
    target = static_cast<typename Field::value_type>(value.number);
  }
}

/// One option: empty `long_name` or a zero `short_name` means that form is absent. A
/// `one_of` row lists its words in `choices` (the help shows them as its value name) and
/// words them for the bad-value message in `choices_phrase`. A row without `store` is acted on
/// by a parsing pass of its own. `help` holds the help lines separated by line feeds (an empty
/// line is two line feeds in a row).
struct OptionSpec {
  std::string_view long_name;
  char short_name = 0;
  Arity arity = Arity::flag;
  ValueCheck check = ValueCheck::none;
  std::string_view value_name = "";
  std::span<const Choice> choices = {};
  std::string_view choices_phrase = "";
  Gate gate = Gate::none;
  Store store = nullptr;
  std::string_view help = "";
  bool listed = true;
};

/// Text joined at compile time, so that help lines quoting a setting take its name from
/// settings.hpp and the lines of --format come from the format table; more than `capacity`
/// characters do not compile.
template <std::size_t capacity>
class JoinedText {
 public:
  constexpr JoinedText() = default;
  consteval JoinedText(std::initializer_list<std::string_view> parts) {
    for (const std::string_view part : parts) append(part);
  }
  constexpr void append(std::string_view part) {
    for (const char c : part) chars_.at(size_++) = c;
  }
  constexpr operator std::string_view() const noexcept { return {chars_.data(), size_}; }

 private:
  std::array<char, capacity> chars_{};
  std::size_t size_ = 0;
};

/// The long name, or the letter of an option that has no long form.
[[nodiscard]] constexpr std::string_view shown_name(const OptionSpec& spec) noexcept {
  return spec.long_name.empty() ? std::string_view(&spec.short_name, 1) : spec.long_name;
}

// Where `word` next occurs in `text` from `at` on, or the end. Written out: GCC 12 with
// AddressSanitizer cannot evaluate string_view::find over a JoinedText at compile time.
constexpr std::size_t next_occurrence(std::string_view text, std::string_view word,
                                      std::size_t at) noexcept {
  for (; at + word.size() <= text.size(); ++at) {
    std::size_t k = 0;
    while (k < word.size() && text[at + k] == word[k]) ++k;
    if (k == word.size()) return at;
  }
  return text.size();
}

}  // namespace runner::options
