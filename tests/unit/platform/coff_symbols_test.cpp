// The Windows build's fallback for naming frames, where DbgHelp names nothing (Microsoft's
// reads neither GCC's DWARF nor its COFF symbol table).
#include "coff_symbols.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

[[gnu::noinline]] int named_for_the_symbol_table(int x) {
  return x * 3 + 1;
}

TEST(CoffSymbols, NameTheFunctionThatHoldsAnAddress) {
  const platform::windows::CoffSymbols symbols(::GetModuleHandleW(nullptr));
  const auto start = reinterpret_cast<std::uintptr_t>(&named_for_the_symbol_table);
  EXPECT_NE(symbols.function_at(start).find("named_for_the_symbol_table"), std::string::npos);
  EXPECT_NE(symbols.function_at(start + 1).find("named_for_the_symbol_table"), std::string::npos);
  // An address below the module or outside its code has no function.
  EXPECT_EQ(symbols.function_at(0x10), "");
  EXPECT_EQ(symbols.function_at(~std::uintptr_t{0}), "");
  EXPECT_EQ(named_for_the_symbol_table(1), 4);
}

}  // namespace
