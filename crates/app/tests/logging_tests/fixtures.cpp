#include "logging_tests/fixtures.hpp"

#include <cstdint>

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

// Decodes the code point of valid UTF-8 at `i`, advancing `i` past it.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  const int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
  std::uint32_t cp = b0 & (0x3FU >> extra);
  for (int k = 0; k < extra && i < s.size(); ++k) {
    cp = (cp << 6U) | (static_cast<unsigned char>(s[i++]) & 0x3FU);
  }
  return cp;
}

struct Range {
  std::uint32_t first;
  std::uint32_t last;
};

// Combining marks (which would attach to the quote or backslash before them) and characters
// that show nothing: controls, format characters, separators other than the space, private
// use and noncharacters.
constexpr Range hidden[] = {
    {0x0000, 0x001F},   {0x007F, 0x00A0},    {0x00AD, 0x00AD}, {0x0300, 0x036F}, {0x0483, 0x0489},
    {0x0591, 0x05BD},   {0x0610, 0x061A},    {0x061C, 0x061C}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DD},   {0x06DF, 0x06E4},    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},
    {0x1680, 0x1680},   {0x1AB0, 0x1AFF},    {0x1DC0, 0x1DFF}, {0x2000, 0x200F}, {0x2028, 0x202F},
    {0x205F, 0x206F},   {0x20D0, 0x20FF},    {0x3000, 0x3000}, {0x3099, 0x309A}, {0xD800, 0xF8FF},
    {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},    {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF},
    {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
};

bool is_hidden(std::uint32_t cp) noexcept {
  for (const Range& r : hidden) {
    if (cp >= r.first && cp <= r.last) return true;
  }
  return false;
}

[[noreturn]] void fail(std::string_view message, Where where) {
  throw runner::Failure(std::string(message), where);
}

}  // namespace

std::filesystem::path fresh_scratch_dir(std::string_view name, Where where) {
  const auto root = must(fs::temp_dir(), where) / "corvane_logging_tests";
  must(fs::ensure_private_directory(root), where);
  auto dir = root / fs::from_utf8(name);
  if (fs::exists(dir)) must(fs::remove_tree(dir), where);
  return dir;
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
  if (!runner::text::is_valid_utf8(bytes)) fail_unexpected({1, text_category()}, where);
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
  const std::string text = runner::text::to_valid_utf8(raw);
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const std::uint32_t cp = next_code_point(text, i);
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
      out.append(text.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

}  // namespace logging_tests
