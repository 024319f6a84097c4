// A program that starts and exits doing nothing, linked exactly as the check program is: the
// program's own source is linked in with its entry renamed, so the same code, the same static
// initialisers and the same shared libraries are loaded; only main's work differs.

int logging_tests_main(int argc, char** argv);

int main(int argc, char** argv) {
  // Never true (argc counts the program's own name), but not known when linking, so the
  // whole program stays in.
  if (argc == 0) return logging_tests_main(argc, argv);
  return 0;
}
