/* Starts each command line N times under the same Wine server, one after another, the command
 * lines in turns (in reverse order every other round), and prints for each the median, the
 * quartiles and the fastest time from CreateProcessW to the end of the process, in ms:
 *   zamrik-bench-start-repeatedly [--unelevated] N "COMMAND LINE" ["COMMAND LINE" ...]
 * --unelevated starts them with the unelevated token linked to this process's elevated one, as an
 * administrator's double-click does (under Wine every process started from Linux is elevated). */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

enum { most_runs = 1000, most_lines = 8 };

static double now_ms(void) {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return (double)counter.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

static int ascending(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

/* The linked unelevated token of an elevated process, as a primary token; NULL where there is none. */
static HANDLE unelevated_token(void) {
  HANDLE own, primary = NULL;
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  TOKEN_LINKED_TOKEN linked;
  DWORD size;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) return NULL;
  const BOOL found = GetTokenInformation(own, TokenElevationType, &type, sizeof type, &size) && type == TokenElevationTypeFull &&
                     GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size);
  CloseHandle(own);
  if (!found) return NULL;
  if (!DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, NULL, SecurityImpersonation, TokenPrimary, &primary)) primary = NULL;
  CloseHandle(linked.LinkedToken);
  return primary;
}

/* The time one start of the line took; negative when it could not be started. */
static double time_one_start(const wchar_t* command_line, HANDLE token) {
  static wchar_t line[32768];
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  wcscpy(line, command_line); /* CreateProcessW may write into the line */
  const double started = now_ms();
  const BOOL started_it = token ? CreateProcessAsUserW(token, NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)
                                 : CreateProcessW(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process);
  if (!started_it) {
    fprintf(stderr, "zamrik-bench-start-repeatedly: the process could not be started (%lu)\n", GetLastError());
    return -1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  const double took = now_ms() - started;
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return took;
}

int wmain(int argc, wchar_t** argv) {
  static double times[most_lines][most_runs];
  HANDLE token = NULL;
  if (argc >= 2 && wcscmp(argv[1], L"--unelevated") == 0) {
    if (!(token = unelevated_token())) {
      fputs("zamrik-bench-start-repeatedly: this process has no linked unelevated token\n", stderr);
      return 2;
    }
    --argc;
    ++argv;
  }
  const int runs = argc >= 3 ? _wtoi(argv[1]) : 0;
  const int lines = argc - 2;
  int usable = runs >= 1 && runs <= most_runs && lines <= most_lines;
  for (int k = 0; usable && k < lines; ++k) usable = wcslen(argv[2 + k]) < 32768;
  if (!usable) {
    fputs("usage: zamrik-bench-start-repeatedly [--unelevated] N \"COMMAND LINE\" [\"COMMAND LINE\" ...] (N from 1 to 1000, "
          "at most 8 lines)\n",
          stderr);
    return 2;
  }
  for (int i = 0; i < runs; ++i) {
    for (int j = 0; j < lines; ++j) {
      const int k = i % 2 == 0 ? j : lines - 1 - j;
      if ((times[k][i] = time_one_start(argv[2 + k], token)) < 0) return 2;
    }
  }
  for (int k = 0; k < lines; ++k) {
    qsort(times[k], (size_t)runs, sizeof times[k][0], ascending);
    printf("%ls: median %.1f ms, quartiles %.1f and %.1f, fastest %.1f\n", argv[2 + k], times[k][runs / 2],
           times[k][runs / 4], times[k][3 * runs / 4], times[k][0]);
  }
  return 0;
}
