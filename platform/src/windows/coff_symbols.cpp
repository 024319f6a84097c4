#include "coff_symbols.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace platform::windows {
namespace {

// Reads `size` bytes at `offset` of the open file; false when the file is shorter.
bool read_at(HANDLE file, std::uint64_t offset, void* to, std::size_t size) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return false;
  auto* next = static_cast<char*>(to);
  while (size > 0) {
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(file, next, want, &got, nullptr) || got == 0) return false;
    next += got;
    size -= got;
  }
  return true;
}

template <class T>
bool read_value(HANDLE file, std::uint64_t offset, T& value) {
  return read_at(file, offset, &value, sizeof value);
}

class File {
 public:
  explicit File(const wchar_t* path)
      : handle_(::CreateFileW(path, GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  [[nodiscard]] HANDLE get() const noexcept { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

CoffSymbols::CoffSymbols(HMODULE module) : base_(reinterpret_cast<std::uintptr_t>(module)) {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  const File file(path);
  if (file.get() == INVALID_HANDLE_VALUE) return;
  const HANDLE h = file.get();

  IMAGE_DOS_HEADER dos;
  DWORD signature = 0;
  IMAGE_FILE_HEADER header;
  if (!read_value(h, 0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return;
  const auto nt = static_cast<std::uint64_t>(dos.e_lfanew);
  if (!read_value(h, nt, signature) || signature != IMAGE_NT_SIGNATURE) return;
  if (!read_value(h, nt + sizeof signature, header)) return;
  if (header.PointerToSymbolTable == 0 || header.NumberOfSymbols == 0) return;

  std::vector<IMAGE_SECTION_HEADER> sections(header.NumberOfSections);
  const std::uint64_t section_table =
      nt + sizeof signature + sizeof header + header.SizeOfOptionalHeader;
  if (!read_at(h, section_table, sections.data(), sections.size() * sizeof(IMAGE_SECTION_HEADER))) {
    return;
  }
  // Each record is IMAGE_SIZEOF_SYMBOL (18) bytes, packed; the string table follows them.
  std::vector<unsigned char> records(std::size_t{header.NumberOfSymbols} * IMAGE_SIZEOF_SYMBOL);
  if (!read_at(h, header.PointerToSymbolTable, records.data(), records.size())) return;
  const std::uint64_t strings_at = header.PointerToSymbolTable + records.size();
  std::uint32_t strings_size = 0;
  if (!read_value(h, strings_at, strings_size) || strings_size < 4) return;
  std::string strings(strings_size, '\0');
  if (!read_at(h, strings_at, strings.data(), strings.size())) return;

  for (std::size_t i = 0; i < header.NumberOfSymbols; ++i) {
    IMAGE_SYMBOL symbol;
    std::memcpy(&symbol, records.data() + i * IMAGE_SIZEOF_SYMBOL, IMAGE_SIZEOF_SYMBOL);
    i += symbol.NumberOfAuxSymbols;
    const bool function = ISFCN(symbol.Type) && (symbol.StorageClass == IMAGE_SYM_CLASS_EXTERNAL ||
                                                 symbol.StorageClass == IMAGE_SYM_CLASS_STATIC);
    if (!function || symbol.SectionNumber <= 0 ||
        static_cast<std::size_t>(symbol.SectionNumber) > sections.size()) {
      continue;
    }
    // A name of up to eight bytes stands in the record; a longer one in the string table.
    std::string_view name;
    if (symbol.N.Name.Short != 0) {
      const auto* inline_name = reinterpret_cast<const char*>(symbol.N.ShortName);
      name = std::string_view(inline_name, strnlen(inline_name, sizeof symbol.N.ShortName));
    } else if (symbol.N.Name.Long < strings.size()) {
      name = std::string_view(strings.data() + symbol.N.Name.Long);
    }
    const auto& section = sections[static_cast<std::size_t>(symbol.SectionNumber) - 1];
    functions_.push_back({section.VirtualAddress + symbol.Value,
                          section.VirtualAddress + section.Misc.VirtualSize, std::string(name)});
  }
  std::sort(functions_.begin(), functions_.end(),
            [](const Function& a, const Function& b) { return a.start < b.start; });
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
