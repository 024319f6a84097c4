// The absolute floor of a process start: no libraries beyond the C library are loaded.

int main() {
  return 0;
}
