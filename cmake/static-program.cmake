# Whether the Linux program is linked fully statically: without a dynamic loader its start is
# much shorter. CORVANE_STATIC_PROGRAM AUTO (the default) decides by trying: a threaded program
# built with the configured compiler and flags must link with -static and run. Sanitizer builds
# fail that (GCC refuses -static with AddressSanitizer or ThreadSanitizer, static
# UndefinedBehaviorSanitizer does not link, static LeakSanitizer crashes at its start), so they
# keep their shared runtimes. ON insists and stops the configuration where the trial fails.
# Sets corvane_static_program to ON or OFF; the Windows builds link statically anyway.
include_guard(GLOBAL)
include(CheckCXXSourceCompiles)
include(CheckCXXSourceRuns)

set(CORVANE_STATIC_PROGRAM AUTO CACHE STRING
    "Link the Linux program fully statically: AUTO (where that links and runs with the configured flags), ON or OFF")
set_property(CACHE CORVANE_STATIC_PROGRAM PROPERTY STRINGS AUTO ON OFF)

# corvane_static_link_works(OUT): whether a threaded program links fully statically and runs.
function(corvane_static_link_works out)
  # The trial's result is kept for one compiler and set of flags: a tree configured again with
  # other flags tries again.
  set(trial "${CMAKE_CXX_COMPILER} ${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
  if(NOT trial STREQUAL "${CORVANE_STATIC_TRIED_WITH}")
    unset(CORVANE_STATIC_LINK_WORKS CACHE)
    set(CORVANE_STATIC_TRIED_WITH "${trial}" CACHE INTERNAL "")
  endif()
  set(CMAKE_REQUIRED_LINK_OPTIONS -static)
  set(CMAKE_REQUIRED_LIBRARIES Threads::Threads)
  set(source "#include <thread>\nint main() { std::thread t([] {}); t.join(); }\n")
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    check_cxx_source_compiles("${source}" CORVANE_STATIC_LINK_WORKS)
  else()
    check_cxx_source_runs("${source}" CORVANE_STATIC_LINK_WORKS)
  endif()
  set(${out} ${CORVANE_STATIC_LINK_WORKS} PARENT_SCOPE)
endfunction()

set(corvane_static_program OFF)
string(TOUPPER "${CORVANE_STATIC_PROGRAM}" corvane_static_choice)
if(CMAKE_SYSTEM_NAME STREQUAL "Windows"
   OR (NOT corvane_static_choice STREQUAL "AUTO" AND NOT CORVANE_STATIC_PROGRAM))
  return()
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  corvane_static_link_works(corvane_static_works)
  if(corvane_static_works)
    set(corvane_static_program ON)
    message(STATUS "The program is linked fully statically")
    return()
  endif()
  set(corvane_static_reason "a threaded program built with these flags does not link and run "
                            "with -static (sanitizers want their shared runtimes)")
else()
  set(corvane_static_reason "a fully static program is made on Linux only, not on "
                            "${CMAKE_SYSTEM_NAME}")
endif()
string(CONCAT corvane_static_reason ${corvane_static_reason})
if(NOT corvane_static_choice STREQUAL "AUTO")
  message(FATAL_ERROR "CORVANE_STATIC_PROGRAM is ON, but ${corvane_static_reason}; set it to "
                      "AUTO or OFF")
endif()
message(STATUS "The program is linked dynamically: ${corvane_static_reason}")
