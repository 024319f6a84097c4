// What the program's own symbols and line tables say of its frames, through the system's
// DbgHelp: Wine's reads the DWARF that GCC writes (version 4 and older), Microsoft's reads PDB
// files. Where it names nothing, the module's COFF symbol table names the function.

#include <windows.h>
// After windows.h, which it needs.
#include <dbghelp.h>

#include <cstdint>
#include <cwchar>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "coff_symbols.hpp"
#include "demangle.hpp"
#include "platform/process.hpp"
#include "wide.hpp"

namespace platform::process {
namespace {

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
    if (ready_ && module != nullptr && load(module)) {
      // A return address is just past its call; the call's own line is one byte back.
      const DWORD64 pc = address - 1;
      alignas(SYMBOL_INFOW) unsigned char buffer[sizeof(SYMBOL_INFOW) + max_name * sizeof(wchar_t)];
      auto* symbol = reinterpret_cast<SYMBOL_INFOW*>(buffer);
      symbol->SizeOfStruct = sizeof(SYMBOL_INFOW);
      symbol->MaxNameLen = max_name;
      DWORD64 displacement = 0;
      if (::SymFromAddrW(process_, pc, &displacement, symbol)) {
        // NameLen is the whole name's length, also when only part of it fitted.
        info.function = demangled(
            windows::to_utf8(std::wstring_view(symbol->Name, ::wcsnlen(symbol->Name, max_name))));
      }
      IMAGEHLP_LINEW64 line{};
      line.SizeOfStruct = sizeof line;
      DWORD column = 0;
      if (::SymGetLineFromAddrW64(process_, pc, &column, &line) && line.FileName != nullptr) {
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

  Symbols() : process_(::GetCurrentProcess()) {
    ::SymSetOptions(SYMOPT_LOAD_LINES | SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_NO_PROMPTS);
    // Modules are loaded one by one below: Wine cannot find the program's own file when the
    // handler enumerates the process's modules itself.
    ready_ = ::SymInitializeW(process_, nullptr, FALSE) != FALSE;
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

  static std::wstring module_path(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return path;
  }

  static std::string module_name(HMODULE module) {
    const std::wstring path = module_path(module);
    return windows::to_utf8(std::wstring_view(path).substr(path.find_last_of(L"\\/") + 1));
  }

  bool load(HMODULE module) {
    const auto base = reinterpret_cast<DWORD64>(module);
    if (loaded_.contains(base)) return true;
    const std::wstring path = module_path(module);
    if (path.empty() ||
        ::SymLoadModuleExW(process_, nullptr, path.c_str(), nullptr, base, 0, nullptr, 0) == 0) {
      return false;
    }
    loaded_.insert(base);
    return true;
  }

  std::mutex mutex_;
  HANDLE process_;
  bool ready_ = false;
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
