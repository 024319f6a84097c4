// The help output: its rows as the option table lays them out, and its frame; and the search
// by which the table's own check finds a choice's words in its bad-value message.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "options/options.hpp"
#include "options/table.hpp"
#include "report/formats.hpp"

namespace {

using runner::options::help_text;

const std::string help = help_text("logging_tests");
const std::string indent(24, ' ');

TEST(HelpText, RowsAsLaidOut) {
  const std::string rows[] = {
      "\n        --no-capture    don't capture stdout/stderr of each task, allow\n" + indent +
          "printing directly\n",
      "\n        --test-threads n_threads\n" + indent +
          "Number of threads used for running tests in parallel\n",
      "\n    -Z unstable-options Enable experimental options:\n" + indent +
          "unstable-options = Allow use of experimental features\n",
      "\n    -h, --help          Display this message\n",
      "\n        --include-ignored \n" + indent + "Run ignored and not ignored tests\n",
      "\n        --color auto|always|never\n" + indent + "Configure coloring of output:\n" +
          indent + "auto = colorize if stdout is a tty and tests are run\n" + indent +
          "on serially (default);\n" + indent + "always = always colorize output;\n",
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row);
    EXPECT_NE(help.find(row), std::string::npos);
  }
  EXPECT_EQ(help.find("--nocapture"), std::string::npos);
}

TEST(HelpText, NoDescriptionRowIsWiderThanItsColumn) {
  const auto options_end = help.find("\n\n\n");
  ASSERT_NE(options_end, std::string::npos);
  for (std::size_t start = 0; start < options_end;) {
    const auto end = help.find('\n', start);
    const std::string_view line = std::string_view(help).substr(start, end - start);
    SCOPED_TRACE(std::string(line));
    if (line.size() > indent.size() && line.starts_with(indent)) {
      EXPECT_LE(line.size(), indent.size() + 54);
    }
    start = end + 1;
  }
}

TEST(HelpText, Frame) {
  EXPECT_TRUE(
      help.starts_with("Usage: logging_tests [OPTIONS] [FILTERS...]\n\nOptions:\n"
                       "        --include-ignored \n"));
  EXPECT_TRUE(help_text("...").starts_with("Usage: ... [OPTIONS] [FILTERS...]\n\nOptions:\n"));
  EXPECT_TRUE(help_text("C:\\x y\\logging_tests.exe")
                  .starts_with("Usage: C:\\x y\\logging_tests.exe [OPTIONS] [FILTERS...]\n"));
  EXPECT_NE(help.find("generator with SEED\n\n\nThe FILTER string is tested"), std::string::npos);
  EXPECT_NE(help.find("\nThis can be overridden with the --no-capture flag or by setting "
                      "CORVANE_TEST_NOCAPTURE to a value other than \"0\".\n"),
            std::string::npos);
  EXPECT_NE(help.find("\n\nTest Attributes:\n\n    "), std::string::npos);
  EXPECT_TRUE(help.ends_with(" run it.\n"));
  EXPECT_FALSE(help.ends_with("\n\n"));
}

// The words of --format, as the format table has them, in the phrase of its bad-value message:
// from every starting place the search finds what string_view::find finds, or the end.
TEST(OptionTable, NextOccurrenceOfAFormatWord) {
  const std::string_view phrase = runner::options::format_choices_phrase;
  ASSERT_FALSE(phrase.empty());
  for (const runner::report::FormatRow& row : runner::report::format_table) {
    ASSERT_NE(phrase.find(row.word), std::string_view::npos) << row.word;
    for (std::size_t from = 0; from <= phrase.size(); ++from) {
      SCOPED_TRACE(std::string(row.word) + " from " + std::to_string(from));
      EXPECT_EQ(runner::options::next_occurrence(phrase, row.word, from),
                std::min(phrase.find(row.word, from), phrase.size()));
    }
  }
}

TEST(OptionTable, NextOccurrenceOfAWord) {
  const struct {
    std::string_view text, word;
    std::size_t from, found;
  } cases[] = {
      {"aab", "ab", 0, 1},                                // a partial match is passed over
      {"xbc abc", "abc", 0, 4},                           // every character counts, the first too
      {"abc", "abcd", 0, 3},    {"abcabc", "abc", 1, 3},  // only from `from` on
      {"", "x", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.word));
    EXPECT_EQ(runner::options::next_occurrence(c.text, c.word, c.from), c.found);
  }
}

}  // namespace
