#include "coff_symbols.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>

#include "handles.hpp"
#include "module.hpp"
#include "system_path.hpp"

namespace platform::windows {
namespace {

// The module's own file, opened for reading while its symbols are read.
class ModuleFile final : public ImageFile {
 public:
  explicit ModuleFile(const std::wstring& path)
      : file_(path.empty()
                  ? INVALID_HANDLE_VALUE
                  : ::CreateFileW(SystemPath(path.c_str()).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    LARGE_INTEGER size;
    if (file_ && ::GetFileSizeEx(file_.get(), &size)) {
      size_ = static_cast<std::uint64_t>(size.QuadPart);
    }
  }

  [[nodiscard]] std::uint64_t size() const override { return size_; }

  [[nodiscard]] bool read(std::uint64_t offset, void* to, std::size_t count) const override {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(file_.get(), at, nullptr, FILE_BEGIN)) return false;
    auto* next = static_cast<char*>(to);
    while (count > 0) {
      DWORD got = 0;
      const auto want = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
      if (!::ReadFile(file_.get(), next, want, &got, nullptr) || got == 0) return false;
      next += got;
      count -= got;
    }
    return true;
  }

 private:
  ObjectHandle file_;
  std::uint64_t size_ = 0;
};

// The header's counts and offsets come from the file and may be anything: a table is read only
// when it lies inside the file, so that a damaged header cannot ask for more memory than that.
bool inside(const ImageFile& file, std::uint64_t offset, std::uint64_t count) {
  return offset <= file.size() && count <= file.size() - offset;
}

template <class T>
bool read_value(const ImageFile& file, std::uint64_t offset, T& value) {
  return inside(file, offset, sizeof value) && file.read(offset, &value, sizeof value);
}

// What the symbols are read from: the section headers, the symbol records (each
// IMAGE_SIZEOF_SYMBOL, 18 bytes, packed) and the string table that follows them.
struct Tables {
  std::vector<IMAGE_SECTION_HEADER> sections;
  std::vector<unsigned char> records;
  std::size_t count = 0;
  std::string strings;  // its first four bytes hold its size
};

bool read_tables(const ImageFile& file, Tables& tables) {
  IMAGE_DOS_HEADER dos;
  DWORD signature = 0;
  IMAGE_FILE_HEADER header;
  if (!read_value(file, 0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return false;
  const auto nt = std::uint64_t{static_cast<DWORD>(dos.e_lfanew)};
  if (!read_value(file, nt, signature) || signature != IMAGE_NT_SIGNATURE) return false;
  if (!read_value(file, nt + sizeof signature, header)) return false;
  if (header.PointerToSymbolTable == 0 || header.NumberOfSymbols == 0) return false;

  const std::uint64_t section_table =
      nt + sizeof signature + sizeof header + header.SizeOfOptionalHeader;
  const std::uint64_t section_bytes =
      std::uint64_t{header.NumberOfSections} * sizeof(IMAGE_SECTION_HEADER);
  if (!inside(file, section_table, section_bytes)) return false;
  tables.sections.resize(header.NumberOfSections);
  if (!file.read(section_table, tables.sections.data(), section_bytes)) return false;

  const std::uint64_t symbols_at = header.PointerToSymbolTable;
  const std::uint64_t record_bytes = std::uint64_t{header.NumberOfSymbols} * IMAGE_SIZEOF_SYMBOL;
  std::uint32_t strings_size = 0;
  if (!inside(file, symbols_at, record_bytes + sizeof strings_size)) return false;
  tables.records.resize(record_bytes);
  tables.count = header.NumberOfSymbols;
  if (!file.read(symbols_at, tables.records.data(), record_bytes)) return false;
  const std::uint64_t strings_at = symbols_at + record_bytes;
  if (!read_value(file, strings_at, strings_size) || strings_size < sizeof strings_size) {
    return false;
  }
  if (!inside(file, strings_at, strings_size)) return false;
  tables.strings.resize(strings_size);
  return file.read(strings_at, tables.strings.data(), strings_size);
}

// A name of up to eight bytes stands in the record, without a NUL when it has all eight; a
// longer one in the string table.
std::string_view name_of(const IMAGE_SYMBOL& symbol, const std::string& strings) {
  if (symbol.N.Name.Short != 0) {
    const auto* inline_name = reinterpret_cast<const char*>(symbol.N.ShortName);
    return {inline_name, strnlen(inline_name, sizeof symbol.N.ShortName)};
  }
  if (symbol.N.Name.Long >= strings.size()) return {};
  const char* long_name = strings.data() + symbol.N.Name.Long;
  return {long_name, strnlen(long_name, strings.size() - symbol.N.Name.Long)};
}

}  // namespace

CoffSymbols::CoffSymbols(HMODULE module) : base_(reinterpret_cast<std::uintptr_t>(module)) {
  read(ModuleFile(module_path(module)));
}

CoffSymbols::CoffSymbols(const ImageFile& file, std::uintptr_t base) : base_(base) {
  read(file);
}

void CoffSymbols::read(const ImageFile& file) {
  Tables tables;
  if (!read_tables(file, tables)) return;
  for (std::size_t i = 0; i < tables.count; ++i) {
    IMAGE_SYMBOL symbol;
    std::memcpy(&symbol, tables.records.data() + i * IMAGE_SIZEOF_SYMBOL, IMAGE_SIZEOF_SYMBOL);
    i += symbol.NumberOfAuxSymbols;
    const bool function = ISFCN(symbol.Type) && (symbol.StorageClass == IMAGE_SYM_CLASS_EXTERNAL ||
                                                 symbol.StorageClass == IMAGE_SYM_CLASS_STATIC);
    if (!function || symbol.SectionNumber <= 0 ||
        static_cast<std::size_t>(symbol.SectionNumber) > tables.sections.size()) {
      continue;
    }
    const auto& section = tables.sections[static_cast<std::size_t>(symbol.SectionNumber) - 1];
    functions_.push_back({section.VirtualAddress + symbol.Value,
                          section.VirtualAddress + section.Misc.VirtualSize, i,
                          std::string(name_of(symbol, tables.strings))});
  }
  // A function may have several names at one address (a constructor's two variants): kept in
  // the table's order, the last of them names it, so that a frame is always named alike.
  std::sort(functions_.begin(), functions_.end(), [](const Function& a, const Function& b) {
    return std::tie(a.start, a.symbol) < std::tie(b.start, b.symbol);
  });
}

std::string CoffSymbols::function_at(std::uintptr_t address) const {
  if (address < base_) return {};
  const std::uintptr_t offset = address - base_;
  const auto after = std::upper_bound(
      functions_.begin(), functions_.end(), offset,
      [](std::uintptr_t value, const Function& function) { return value < function.start; });
  if (after == functions_.begin()) return {};
  const Function& function = *std::prev(after);
  if (offset >= function.section_end) return {};
  return function.name;
}

}  // namespace platform::windows
