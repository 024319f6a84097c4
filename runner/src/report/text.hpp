#pragma once
// Pure text functions the reports are built from.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace runner::report {

/// `n` in decimal: no sign, no leading zeros, no grouping.
[[nodiscard]] std::string decimal(std::uint64_t n);

/// Appends `text` to `to` as the inside of a JSON string, escaped byte by byte; bytes above
/// 0x7F pass through unchanged.
void append_json_escaped(std::string& to, std::string_view text);

/// `text` as the inside of a JSON string, escaped as append_json_escaped does.
[[nodiscard]] std::string json_escaped(std::string_view text);

// Durations, shown in seconds; a negative duration counts as zero.

/// The shortest digits that read back as the same double, in plain positional notation (no
/// exponent, no decimal point for whole values): the times of JSON and JUnit.
[[nodiscard]] std::string seconds_text(std::chrono::nanoseconds duration);

/// Exactly `decimals` decimals, at most the 9 of a nanosecond, rounded to nearest ("0.042" for
/// 42 ms with 3): the times of the console report.
[[nodiscard]] std::string fixed_seconds(std::chrono::nanoseconds time, int decimals);

/// " <{seconds}s>" with three decimals: the time of a result line or a run-log line.
[[nodiscard]] std::string time_suffix(std::chrono::nanoseconds time);

/// Captured bytes as the content of a JUnit system-out element: UTF-8 repaired, characters
/// that XML 1.0 cannot carry written as `#xHH`, then split into CDATA sections around
/// "]]>", "<?" and each line feed (which is written as `&#xA;` between sections).
[[nodiscard]] std::string junit_cdata(std::string_view captured);

/// `text` as an XML attribute value between double quotes: UTF-8 repaired, markup and line
/// breaks and tabs written as character references, characters that XML 1.0 cannot carry
/// written as `#xHH`, so the value stays on one line and reads back unchanged.
[[nodiscard]] std::string xml_attribute_escaped(std::string_view text);

}  // namespace runner::report
