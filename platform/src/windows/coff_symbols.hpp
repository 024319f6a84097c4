#pragma once
// Function names from a module's COFF symbol table, which GCC's linker keeps in the file
// (never in memory) unless the program is stripped. Microsoft's DbgHelp reads neither it nor
// GCC's DWARF, so on Windows this is what names a mingw-w64 program's frames.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::windows {

/// The function symbols of one module, by address.
class CoffSymbols {
 public:
  /// Reads the symbol table of the file of `module`; an unreadable or stripped file gives none.
  explicit CoffSymbols(HMODULE module);

  /// The name (as the table has it, mangled) of the function whose code holds `address`:
  /// the last function symbol at or below it; empty when none is.
  [[nodiscard]] std::string function_at(std::uintptr_t address) const;

 private:
  struct Function {
    std::uint32_t start;        // address in the module
    std::uint32_t section_end;  // the code of its section ends here
    std::string name;
  };
  std::uintptr_t base_;
  std::vector<Function> functions_;  // by start
};

}  // namespace platform::windows
