/* The demo's Linux program: it prints a greeting read from its data folder, the arguments it
   received, the six ZAMRIK_* variables and where it runs, and exits with 0. Packed with
   zamrik-pack build ... --target linux-x86_64 --run bin/hello. */
#include <libgen.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  self[length > 0 ? length : 0] = '\0';
  /* The program lies in bin/ of the unpack directory; its data beside bin/. */
  char top[PATH_MAX];
  strcpy(top, dirname(dirname(self)));
  char greeting_path[PATH_MAX + 32];
  snprintf(greeting_path, sizeof greeting_path, "%s/data/greeting.txt", top);
  FILE* greeting = fopen(greeting_path, "r");
  char line[256] = "(no greeting)\n";
  if (greeting != NULL) {
    if (fgets(line, sizeof line, greeting) == NULL) strcpy(line, "(empty greeting)\n");
    fclose(greeting);
  }
  fputs(line, stdout);
  printf("\narguments (%d):\n", argc);
  for (int i = 0; i < argc; ++i) printf("  [%d] %s\n", i, argv[i]);
  printf("\nunpack directory: %s\n\nenvironment:\n", top);
  const char* names[] = {"ZAMRIK_ONEFILE_PARENT",    "ZAMRIK_ONEFILE_START",  "ZAMRIK_ONEFILE_TIME_US",
                         "ZAMRIK_ONEFILE_RANDOM",    "ZAMRIK_ONEFILE_DIRECTORY", "ZAMRIK_ORIGINAL_ARGV0"};
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    const char* value = getenv(names[i]);
    printf("  %-24s %s\n", names[i], value != NULL ? value : "(not set)");
  }
  return 0;
}
