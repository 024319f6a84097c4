# Cross build for Windows x86-64 with clang 19 over the mingw-w64 GCC 12 posix-threads
# installation. Left to itself clang picks the win32-threads installation (no std::thread)
# and ignores --gcc-install-dir for this target, so the posix one's C++ headers and libraries
# are named here.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-target.cmake)
set(mingw_gcc /usr/lib/gcc/x86_64-w64-mingw32/12-posix)
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER_TARGET x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET x86_64-w64-mingw32)
# GCC's runtime keeps thread_local variables in emulated TLS; clang must reach them the same way.
set(CMAKE_CXX_FLAGS_INIT
    "-femulated-tls -nostdinc++ -isystem ${mingw_gcc}/include/c++ -isystem ${mingw_gcc}/include/c++/x86_64-w64-mingw32 -isystem ${mingw_gcc}/include/c++/backward")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${mingw_gcc}")
set(CMAKE_CXX_STANDARD_LIBRARIES "-Wl,--start-group -lstdc++ -lpthread -Wl,--end-group")
