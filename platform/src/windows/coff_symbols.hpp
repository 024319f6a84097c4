#pragma once
// Function names from a module's COFF symbol table, which GCC's linker keeps in the file
// (never in memory) unless the program is stripped. Microsoft's DbgHelp reads neither it nor
// GCC's DWARF, so on Windows this is what names a mingw-w64 program's frames.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::windows {

/// The bytes of an image file, read where asked.
class ImageFile {
 public:
  virtual ~ImageFile() = default;
  [[nodiscard]] virtual std::uint64_t size() const = 0;
  /// Reads `count` bytes at `offset` into `to`; false when they cannot all be read. The
  /// reader asks only for bytes inside size().
  [[nodiscard]] virtual bool read(std::uint64_t offset, void* to, std::size_t count) const = 0;
};

/// The function symbols of one module, by address.
class CoffSymbols {
 public:
  /// Reads the symbol table of the file of `module`; an unreadable or stripped file gives none.
  explicit CoffSymbols(HMODULE module);
  /// Reads the symbol table of `file`, an image loaded at `base`. A header whose tables do not
  /// lie inside the file gives none, and nothing larger than the file is ever allocated.
  CoffSymbols(const ImageFile& file, std::uintptr_t base);

  /// The name (as the table has it, mangled) of the function whose code holds `address`:
  /// the last function symbol at or below it (of several at one address, the last in the
  /// table); empty when none is.
  [[nodiscard]] std::string function_at(std::uintptr_t address) const;

 private:
  void read(const ImageFile& file);

  struct Function {
    std::uint32_t start;        // address in the module
    std::uint32_t section_end;  // the code of its section ends here
    std::size_t symbol;         // its place in the table
    std::string name;
  };
  std::uintptr_t base_;
  std::vector<Function> functions_;  // by start, then by place in the table
};

}  // namespace platform::windows
