#include "logging_tests/fixtures.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/console.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "runner/failure.hpp"
#include "text/utf8.hpp"

namespace logging_tests {
namespace {

namespace fs = platform::fs;

// The one failure of reading that is not the system's: the bytes are not UTF-8 text.
class TextCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "text"; }
  std::string message(int) const override { return "file is not valid UTF-8 text"; }
  std::error_condition default_error_condition(int) const noexcept override {
    return std::errc::invalid_argument;
  }
};

const std::error_category& text_category() noexcept {
  static const TextCategory category;
  return category;
}

struct Range {
  std::uint32_t first;
  std::uint32_t last;
};

// Code points that would not show as themselves between quotes: combining marks (which would
// attach to the quote or backslash before them), controls, format characters, separators
// other than the space, surrogates, private use and unassigned code points. Ascending.
constexpr Range hidden[] = {
#include "logging_tests/hidden_ranges.inc"
};

bool is_hidden(std::uint32_t cp) noexcept {
  const auto* after = std::upper_bound(std::begin(hidden), std::end(hidden), cp,
                                       [](std::uint32_t c, const Range& r) { return c < r.first; });
  return after != std::begin(hidden) && cp <= std::prev(after)->last;
}

[[noreturn]] void fail(std::string_view message, Where where) {
  throw runner::Failure(std::string(message), where);
}

}  // namespace

std::filesystem::path fresh_scratch_dir(std::string_view name, Where where) {
  const auto root = must(fs::temp_dir(), where) / "corvane_logging_tests";
  // The hold is of the root itself, so the root comes first. In a temporary directory shared
  // with other users it is claimed, so that nobody else can change anything in it from then on.
  if (fs::temp_dir_is_shared()) {
    must(fs::ensure_private_directory(root), where);
  } else {
    must(fs::create_directories(root), where);
  }
  hold_scratch_root(root, root_patience, where);
  auto dir = root / fs::from_utf8(name);
  // Whatever has the name goes, a link (even one that leads nowhere) as the link it is.
  must(fs::remove_tree(dir), where);
  return dir;
}

void hold_scratch_root(const std::filesystem::path& root, std::chrono::milliseconds patience,
                       Where where) {
  // Per root this process has asked for: held by it (no value), or found held by another run
  // after waiting this long. Never destroyed, since scenarios may still run at exit.
  static std::mutex guard;
  static auto& known =
      *new std::map<std::filesystem::path, std::optional<std::chrono::steady_clock::duration>>();
  const std::lock_guard lock(guard);
  auto found = known.find(root);
  if (found == known.end()) {
    const auto start = std::chrono::steady_clock::now();
    auto hold =
        fs::hold_until_exit(root, std::min<std::chrono::milliseconds>(patience, wait_notice_after));
    if (hold && *hold == fs::Hold::busy && patience > wait_notice_after) {
      // Straight to the standard error, past the capture: the person who started the run sees
      // why nothing happens. A stream that cannot take it changes nothing of the run.
      static_cast<void>(
          platform::console::write(platform::console::Stream::err,
                                   "waiting for another run of this program, which holds "
                                   "the scratch folder " +
                                       fs::to_utf8(root) + "\n"));
      hold = fs::hold_until_exit(root, patience - wait_notice_after);
    }
    if (!hold) fail_unexpected(hold.error(), where);
    std::optional<std::chrono::steady_clock::duration> waited;
    if (*hold == fs::Hold::busy) waited = std::chrono::steady_clock::now() - start;
    found = known.emplace(root, waited).first;
  }
  if (found->second) {
    fail("the scratch folder " + fs::to_utf8(root) + " is held by another run of this program; " +
             "gave up waiting for it after " +
             std::to_string(std::chrono::round<std::chrono::seconds>(*found->second).count()) +
             " s",
         where);
  }
}

app::logging::LogConfig standard_config() noexcept {
  return {.max_files = 3, .max_bytes = 1024, .mirror_to_console = false};
}

void fail_unexpected(const std::error_code& error, Where where) {
  fail("operation that must succeed returned an error: " + platform::describe(error), where);
}

void create_dir(const std::filesystem::path& dir, Where where) {
  must(fs::create_directories(dir), where);
}

void write_seed(const std::filesystem::path& path, std::string_view bytes, Where where) {
  must(fs::write_file(path, bytes), where);
}

std::string read_text(const std::filesystem::path& path, Where where) {
  std::string bytes = must(fs::read_file(path), where);
  if (!text::is_valid_utf8(bytes)) fail_unexpected({1, text_category()}, where);
  return bytes;
}

void check_exists(const std::filesystem::path& path, std::string_view message, Where where) {
  if (!fs::exists(path)) fail(message, where);
}

void check_absent(const std::filesystem::path& path, std::string_view message, Where where) {
  if (fs::exists(path)) fail(message, where);
}

void check_contains(std::string_view text, std::string_view part, std::string_view message,
                    Where where) {
  if (text.find(part) == std::string_view::npos) fail(message, where);
}

void check_lacks(std::string_view text, std::string_view part, std::string_view message,
                 Where where) {
  if (text.find(part) != std::string_view::npos) fail(message, where);
}

std::string quoted_form(std::string_view raw) {
  const std::string valid = text::to_valid_utf8(raw);
  std::string out = "\"";
  for (std::size_t i = 0; i < valid.size();) {
    const std::size_t start = i;
    const text::Decoded decoded = text::decode(std::string_view(valid).substr(i));
    const std::uint32_t cp = decoded.code_point;
    i += decoded.length;
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (is_hidden(cp)) {
      static constexpr char digits[] = "0123456789abcdef";
      std::string hex;
      for (std::uint32_t v = cp; v != 0 || hex.empty(); v >>= 4U)
        hex.insert(hex.begin(), digits[v & 0xFU]);
      out += "\\u{" + hex + "}";
    } else {
      out.append(valid.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

}  // namespace logging_tests
