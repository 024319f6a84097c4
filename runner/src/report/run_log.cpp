#include "report/run_log.hpp"

#include "report/outcomes.hpp"
#include "report/text.hpp"

namespace runner::report {

std::string run_log_line(const CheckResult& result) {
  const OutcomeRow& row = outcome_row(result.outcome);
  std::string line(row.log_word);
  if (row.carries_message && result.message) {
    line += ": ";
    line += *result.message;
  }
  line += ' ';
  line += result.entry->name;
  if (result.time) line += time_suffix(*result.time);
  line += '\n';
  return line;
}

std::string listing_log_line(const ScenarioEntry& entry) {
  std::string line(listed_kind);
  line += ' ';
  line += entry.name;
  line += '\n';
  return line;
}

}  // namespace runner::report
