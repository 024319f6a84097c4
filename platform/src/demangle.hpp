// How a backtrace on any system turns a symbol name into the function a person reads.
#pragma once

#include <cstdlib>
#include <string>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define PLATFORM_HAS_DEMANGLER 1
#endif

namespace platform::process {

// Only mangled C++ names go to the demangler: it would also read a plain C name that happens
// to spell a type code ("f", "i", "Sa") as that type.
inline std::string demangled(const std::string& name) {
#ifdef PLATFORM_HAS_DEMANGLER
  if (name.starts_with("_Z")) {
    int status = 0;
    if (char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status)) {
      std::string out(text);
      std::free(text);
      return out;
    }
  }
#endif
  return name;
}

}  // namespace platform::process
