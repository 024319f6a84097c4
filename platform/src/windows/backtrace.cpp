// What the program's own symbols and line tables say of its frames, through the system's
// DbgHelp: Wine's reads the DWARF that GCC writes (version 4 and older), Microsoft's reads PDB
// files. Where it names nothing, or cannot be loaded, the module's COFF symbol table names the
// function.

#include <windows.h>
// After windows.h, which it needs.
#include <dbghelp.h>

#include <cstdint>
#include <cwchar>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "coff_symbols.hpp"
#include "demangle.hpp"
#include "module.hpp"
#include "platform/process.hpp"
#include "wide.hpp"

namespace platform::process {
namespace {

// The functions of DbgHelp used here, looked up when the first frame is described.
struct DbgHelp {
  decltype(&::SymSetOptions) set_options;
  decltype(&::SymInitializeW) initialize;
  decltype(&::SymLoadModuleExW) load_module;
  decltype(&::SymFromAddrW) from_address;
  decltype(&::SymGetLineFromAddrW64) line_from_address;
};

template <typename Fn>
bool look_up(HMODULE module, const char* name, Fn& fn) {
  const FARPROC proc = ::GetProcAddress(module, name);
  // Through void(*)(), which converts to any function pointer type without a warning.
  fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
  return proc != nullptr;
}

// Only the system's own copy: a dbghelp.dll beside the program (a Downloads folder) or in
// the current directory is never loaded. Nothing is loaded before a backtrace is asked for.
std::optional<DbgHelp> load_dbghelp() {
  const HMODULE module = ::LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return std::nullopt;
  DbgHelp d{};
  if (look_up(module, "SymSetOptions", d.set_options) &&
      look_up(module, "SymInitializeW", d.initialize) &&
      look_up(module, "SymLoadModuleExW", d.load_module) &&
      look_up(module, "SymFromAddrW", d.from_address) &&
      look_up(module, "SymGetLineFromAddrW64", d.line_from_address)) {
    return d;
  }
  ::FreeLibrary(module);
  return std::nullopt;
}

// Where DbgHelp looks for symbol files: the program's folder, not the current directory.
std::wstring program_folder() {
  const std::wstring path = windows::module_path(nullptr);
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// DbgHelp may be used by one thread at a time; its symbol handler is set up once, and each
// module is loaded into it the first time one of its frames is described.
class Symbols {
 public:
  static Symbols& shared() {
    static Symbols symbols;
    return symbols;
  }

  void describe(std::uintptr_t address, std::size_t frame, std::vector<FrameInfo>& out) {
    const std::lock_guard lock(mutex_);
    FrameInfo info{.frame = frame};
    const HMODULE module = module_of(address);
    if (module != nullptr) {
      info.module = module_name(module);
      info.offset = address - reinterpret_cast<std::uintptr_t>(module);
    }
    if (dbghelp_ && module != nullptr && load(module)) {
      // A return address is just past its call; the call's own line is one byte back.
      const DWORD64 pc = address - 1;
      alignas(SYMBOL_INFOW) unsigned char buffer[sizeof(SYMBOL_INFOW) + max_name * sizeof(wchar_t)];
      auto* symbol = reinterpret_cast<SYMBOL_INFOW*>(buffer);
      symbol->SizeOfStruct = sizeof(SYMBOL_INFOW);
      symbol->MaxNameLen = max_name;
      DWORD64 displacement = 0;
      if (dbghelp_->from_address(process_, pc, &displacement, symbol)) {
        // NameLen is the whole name's length, also when only part of it fitted.
        info.function = demangled(
            windows::to_utf8(std::wstring_view(symbol->Name, ::wcsnlen(symbol->Name, max_name))));
      }
      IMAGEHLP_LINEW64 line{};
      line.SizeOfStruct = sizeof line;
      DWORD column = 0;
      if (dbghelp_->line_from_address(process_, pc, &column, &line) && line.FileName != nullptr) {
        info.file = windows::to_utf8(line.FileName);
        info.line = line.LineNumber;
      }
    }
    if (info.function.empty() && module != nullptr) {
      info.function = demangled(coff_symbols(module).function_at(address - 1));
    }
    out.push_back(std::move(info));
  }

 private:
  const windows::CoffSymbols& coff_symbols(HMODULE module) {
    auto it = coff_.find(module);
    if (it == coff_.end()) it = coff_.emplace(module, windows::CoffSymbols(module)).first;
    return it->second;
  }

  static constexpr ULONG max_name = 1024;

  Symbols() : process_(::GetCurrentProcess()), dbghelp_(load_dbghelp()) {
    if (!dbghelp_) return;
    dbghelp_->set_options(SYMOPT_LOAD_LINES | SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_NO_PROMPTS);
    // Modules are loaded one by one below: Wine cannot find the program's own file when the
    // handler enumerates the process's modules itself.
    // Given no path at all (nullptr), DbgHelp would search the current directory too.
    const std::wstring folder = program_folder();
    if (!dbghelp_->initialize(process_, folder.c_str(), FALSE)) {
      dbghelp_.reset();
    }
  }

  static HMODULE module_of(std::uintptr_t address) noexcept {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(address), &module)) {
      return nullptr;
    }
    return module;
  }

  static std::string module_name(HMODULE module) {
    const std::wstring path = windows::module_path(module);
    return windows::to_utf8(std::wstring_view(path).substr(path.find_last_of(L"\\/") + 1));
  }

  bool load(HMODULE module) {
    const auto base = reinterpret_cast<DWORD64>(module);
    if (loaded_.contains(base)) return true;
    const std::wstring path = windows::module_path(module);
    if (path.empty() ||
        dbghelp_->load_module(process_, nullptr, path.c_str(), nullptr, base, 0, nullptr, 0) == 0) {
      return false;
    }
    loaded_.insert(base);
    return true;
  }

  std::mutex mutex_;
  HANDLE process_;
  std::optional<DbgHelp> dbghelp_;
  std::set<DWORD64> loaded_;
  std::map<HMODULE, windows::CoffSymbols> coff_;
};

}  // namespace

std::vector<FrameInfo> describe_frames(const Frames& frames) {
  std::vector<FrameInfo> out;
  for (std::size_t i = 0; i < frames.size(); ++i) Symbols::shared().describe(frames[i], i, out);
  return out;
}

}  // namespace platform::process
