# The probe of count_syscalls.sh, built by the tests or the benchmarks, whichever asks first.
# It reads the logger's worked examples from the tests' support folder.
include_guard(GLOBAL)
add_executable(syscall_probe ${CMAKE_CURRENT_LIST_DIR}/syscall_probe.cpp)
target_include_directories(syscall_probe PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(syscall_probe PRIVATE app::app app_names platform platform_fs_ops)
