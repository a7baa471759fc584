/*
 * Prints the DLL's greeting and each argument in brackets, then returns 5.
 */
#include <cstdio>

extern "C" const char* greeting();

int main(int argc, char** argv) {
  std::printf("%s;", greeting());
  for (int i = 1; i < argc; ++i) std::printf(" [%s]", argv[i]);
  std::printf("\n");
  return 5;
}
