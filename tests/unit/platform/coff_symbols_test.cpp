// The Windows build's fallback for naming frames, where DbgHelp names nothing (Microsoft's
// reads neither GCC's DWARF nor its COFF symbol table) or cannot be loaded.
#include "coff_symbols.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

// An image file in memory that notes every read it is asked for outside its bytes: the reader
// checks a table against the file before it makes room for it, so one means that it made room
// for more than the file holds.
// A read at `failing_at` copies its bytes and then fails, as a read cut short by an error.
class BytesImage final : public platform::windows::ImageFile {
 public:
  explicit BytesImage(std::string bytes, std::uint64_t failing_at = ~std::uint64_t{0})
      : bytes_(std::move(bytes)), failing_at_(failing_at) {}
  [[nodiscard]] std::uint64_t size() const override { return bytes_.size(); }
  [[nodiscard]] bool read(std::uint64_t offset, void* to, std::size_t count) const override {
    if (offset > bytes_.size() || count > bytes_.size() - offset) {
      ++reads_outside_;
      return false;
    }
    std::memcpy(to, bytes_.data() + offset, count);
    return offset != failing_at_;
  }
  [[nodiscard]] int reads_outside() const { return reads_outside_; }

 private:
  std::string bytes_;
  std::uint64_t failing_at_;
  mutable int reads_outside_ = 0;
};

struct Symbol {
  std::string name;
  std::uint32_t offset;  // in the one section
};

constexpr std::uintptr_t base = 0x140000000;
constexpr std::uint32_t section_address = 0x1000;
constexpr std::uint32_t section_size = 0x100;

template <typename T>
void put(std::string& bytes, std::size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Where the fields that a damaged header gets wrong stand in the image made below.
constexpr std::size_t nt_at = sizeof(IMAGE_DOS_HEADER);
constexpr std::size_t file_header_at = nt_at + sizeof(DWORD);
constexpr std::size_t section_count_at =
    file_header_at + offsetof(IMAGE_FILE_HEADER, NumberOfSections);
constexpr std::size_t symbol_table_at =
    file_header_at + offsetof(IMAGE_FILE_HEADER, PointerToSymbolTable);
constexpr std::size_t symbol_count_at =
    file_header_at + offsetof(IMAGE_FILE_HEADER, NumberOfSymbols);
constexpr std::size_t records_at =
    file_header_at + sizeof(IMAGE_FILE_HEADER) + sizeof(IMAGE_SECTION_HEADER);

// A PE image with one code section and a function symbol for each of `symbols`, its string
// table last, as a linker lays them out.
std::string image_with(const std::vector<Symbol>& symbols) {
  std::string bytes(records_at + symbols.size() * IMAGE_SIZEOF_SYMBOL, '\0');
  put(bytes, offsetof(IMAGE_DOS_HEADER, e_magic), WORD{IMAGE_DOS_SIGNATURE});
  put(bytes, offsetof(IMAGE_DOS_HEADER, e_lfanew), LONG{nt_at});
  put(bytes, nt_at, DWORD{IMAGE_NT_SIGNATURE});
  put(bytes, file_header_at + offsetof(IMAGE_FILE_HEADER, Machine), WORD{IMAGE_FILE_MACHINE_AMD64});
  put(bytes, section_count_at, WORD{1});
  put(bytes, symbol_table_at, DWORD{records_at});
  put(bytes, symbol_count_at, static_cast<DWORD>(symbols.size()));
  IMAGE_SECTION_HEADER section{};
  std::memcpy(section.Name, ".text", 5);
  section.VirtualAddress = section_address;
  section.Misc.VirtualSize = section_size;
  put(bytes, file_header_at + sizeof(IMAGE_FILE_HEADER), section);
  std::string strings(4, '\0');
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    IMAGE_SYMBOL record{};
    if (symbols[i].name.size() <= sizeof record.N.ShortName) {
      std::memcpy(record.N.ShortName, symbols[i].name.data(), symbols[i].name.size());
    } else {
      record.N.Name.Long = static_cast<DWORD>(strings.size());
      strings += symbols[i].name;
      strings += '\0';
    }
    record.Value = symbols[i].offset;
    record.SectionNumber = 1;
    record.Type = IMAGE_SYM_DTYPE_FUNCTION << N_BTSHFT;
    record.StorageClass = IMAGE_SYM_CLASS_EXTERNAL;
    std::memcpy(bytes.data() + records_at + i * IMAGE_SIZEOF_SYMBOL, &record, IMAGE_SIZEOF_SYMBOL);
  }
  put(strings, 0, static_cast<DWORD>(strings.size()));
  return bytes + strings;
}

const std::vector<Symbol> three_functions = {
    {"main", 0x10},
    // All eight bytes of the record's name field, with no NUL after them: the field that
    // follows holds the address, whose low byte (0x41, 'A') must not join the name.
    {"eightchr", 0x41},
    {"a_name_longer_than_eight_bytes", 0x80},
};

struct AddressCase {
  std::uint32_t offset;
  std::string_view function;
};

TEST(CoffSymbols, ReadNamesOfEveryLengthFromTheFile) {
  const BytesImage file(image_with(three_functions));
  const platform::windows::CoffSymbols symbols(file, base);
  constexpr AddressCase cases[] = {
      {0x0F, ""},  // below the first function
      {0x10, "main"},
      {0x40, "main"},
      {0x41, "eightchr"},
      {0x7F, "eightchr"},
      {0x80, "a_name_longer_than_eight_bytes"},
      {section_size - 1, "a_name_longer_than_eight_bytes"},
      {section_size, ""},  // past the section's code
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(symbols.function_at(base + section_address + c.offset), c.function);
  }
  EXPECT_EQ(file.reads_outside(), 0);
}

struct DamageCase {
  const char* what;
  std::size_t at;
  DWORD value;
};

TEST(CoffSymbols, AHeaderThatClaimsMoreThanTheFileHoldsGivesNoNamesAndReadsNothingOutside) {
  const std::string good = image_with(three_functions);
  std::uint32_t strings_size = 0;
  const std::size_t strings_at = records_at + three_functions.size() * IMAGE_SIZEOF_SYMBOL;
  std::memcpy(&strings_size, good.data() + strings_at, sizeof strings_size);
  const DamageCase cases[] = {
      {"50 million symbols", symbol_count_at, 50'000'000},
      {"the largest symbol count", symbol_count_at, 0xFFFFFFFF},
      {"records ending past the file", symbol_count_at,
       static_cast<DWORD>(three_functions.size() + strings_size / IMAGE_SIZEOF_SYMBOL + 1)},
      {"a symbol table past the end", symbol_table_at, static_cast<DWORD>(good.size() + 1)},
      {"a string table one byte longer than the file", strings_at, strings_size + 1},
      {"a string table of 1 GB", strings_at, 1u << 30},
      {"the largest string table", strings_at, 0xFFFFFFFF},
      {"65535 sections", section_count_at, 0xFFFF},
      {"the NT headers past the end", offsetof(IMAGE_DOS_HEADER, e_lfanew), 0x7FFFFFF0},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    if (c.at == section_count_at) {
      put(bytes, c.at, static_cast<WORD>(c.value));
    } else {
      put(bytes, c.at, c.value);
    }
    const BytesImage file(bytes);
    const platform::windows::CoffSymbols symbols(file, base);
    EXPECT_EQ(symbols.function_at(base + section_address + 0x10), "");
    EXPECT_EQ(file.reads_outside(), 0);
  }
}

// Makes the DOS header's fields that the reader never looks at read as a function record at
// 0x10 and, after the records of `symbols`, a string table: so that a reader that took the
// symbol table to start at offset 0 would name a function "MZ".
void plant_a_table_at_the_start(std::string& bytes, std::size_t symbols) {
  put(bytes, offsetof(IMAGE_SYMBOL, Value), DWORD{0x10});
  put(bytes, offsetof(IMAGE_SYMBOL, SectionNumber), SHORT{1});
  put(bytes, offsetof(IMAGE_SYMBOL, Type), WORD{IMAGE_SYM_DTYPE_FUNCTION << N_BTSHFT});
  put(bytes, offsetof(IMAGE_SYMBOL, StorageClass), BYTE{IMAGE_SYM_CLASS_EXTERNAL});
  const std::size_t strings_at = symbols * IMAGE_SIZEOF_SYMBOL;
  ASSERT_LE(strings_at + sizeof(DWORD), offsetof(IMAGE_DOS_HEADER, e_lfanew));
  put(bytes, strings_at, DWORD{sizeof(DWORD)});
}

struct NoTableCase {
  const char* what;
  std::size_t at;
  DWORD value;
  std::size_t size;  // of the field
};

TEST(CoffSymbols, AFileThatIsNoImageOrHasNoSymbolTableGivesNoNames) {
  std::string good = image_with(three_functions);
  plant_a_table_at_the_start(good, three_functions.size());
  const std::size_t strings_at = records_at + three_functions.size() * IMAGE_SIZEOF_SYMBOL;
  const NoTableCase cases[] = {
      {"no MZ signature", offsetof(IMAGE_DOS_HEADER, e_magic), 0x4D5B, sizeof(WORD)},
      {"no PE signature (an NE one)", nt_at, 0x454E, sizeof(DWORD)},
      {"no symbol table", symbol_table_at, 0, sizeof(DWORD)},
      {"no symbols", symbol_count_at, 0, sizeof(DWORD)},
      {"a string table shorter than its own size field", strings_at, 3, sizeof(DWORD)},
  };
  for (const NoTableCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    std::memcpy(bytes.data() + c.at, &c.value, c.size);
    const BytesImage file(bytes);
    const platform::windows::CoffSymbols symbols(file, base);
    EXPECT_EQ(symbols.function_at(base + section_address + 0x10), "");
    EXPECT_EQ(file.reads_outside(), 0);
  }
}

TEST(CoffSymbols, ATableThatCannotBeReadWholeGivesNoNames) {
  const std::size_t strings_at = records_at + three_functions.size() * IMAGE_SIZEOF_SYMBOL;
  for (const std::size_t failing_at : {records_at, strings_at}) {
    SCOPED_TRACE(failing_at);
    const BytesImage file(image_with(three_functions), failing_at);
    const platform::windows::CoffSymbols symbols(file, base);
    EXPECT_EQ(symbols.function_at(base + section_address + 0x10), "");
  }
}

TEST(CoffSymbols, ATableOfOneSymbolNamesIt) {
  const BytesImage file(image_with({{"only", 0x20}}));
  const platform::windows::CoffSymbols symbols(file, base);
  EXPECT_EQ(symbols.function_at(base + section_address + 0x1F), "");
  EXPECT_EQ(symbols.function_at(base + section_address + 0x20), "only");
}

// A linker lists symbols in no order of address, and gives a function more than one name
// where it has variants that share their code (a constructor's complete and base ones): the
// last name in the table is the one every frame in that function gets, however many others
// are sorted around them.
TEST(CoffSymbols, SymbolsInAnyOrderAndNamesThatShareAnAddress) {
  std::vector<Symbol> table;
  for (std::uint32_t i = 0; i < 64; ++i) {
    // Appended, not concatenated: GCC 12 warns wrongly of an overlap in `"f" + text`.
    table.push_back({std::string("f").append(std::to_string(i)), 0xBF - i});
    if (i % 16 == 0) table.push_back({std::string("alias").append(std::to_string(i / 16)), 0x20});
  }
  table.push_back({"early", 0x10});
  const BytesImage file(image_with(table));
  const platform::windows::CoffSymbols symbols(file, base);
  constexpr AddressCase cases[] = {
      {0x10, "early"}, {0x1F, "early"}, {0x20, "alias3"}, {0x7F, "alias3"},
      {0x80, "f63"},   {0xBF, "f0"},    {0xFF, "f0"},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(symbols.function_at(base + section_address + c.offset), c.function);
  }
}

}  // namespace
