/* Starts a windowed launcher and watches its progress window as a user sees it, printing in ms
 * from CreateProcessW: when the window appears, its title, the bar's positions (in thousandths)
 * as they change, when the window goes, when the application's first output line arrives, and
 * the launcher's exit status:
 *   zamrik-bench-progress-watch "COMMAND LINE"
 * The application's output is taken through a pipe; its first line marks the entry's start. */
#include <stdio.h>
#include <windows.h>
#include <commctrl.h>

static double now_ms(void) {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return (double)counter.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

struct search {
  DWORD process;
  HWND found;
  double made_at;
};

static BOOL CALLBACK find_progress(HWND window, LPARAM parameter) {
  struct search* wanted = (struct search*)parameter;
  DWORD owner = 0;
  wchar_t kind[64] = {0};
  GetWindowThreadProcessId(window, &owner);
  GetClassNameW(window, kind, 64);
  if (owner != wanted->process || wcscmp(kind, L"ZamrikOnefileProgress") != 0) return TRUE;
  /* Made, then shown once its bar is there. */
  if (wanted->made_at < 0) wanted->made_at = now_ms();
  if (!IsWindowVisible(window)) return TRUE;
  wanted->found = window;
  return FALSE;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: zamrik-bench-progress-watch \"COMMAND LINE\"\n");
    return 2;
  }
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
  HANDLE read_end, write_end;
  CreatePipe(&read_end, &write_end, &inheritable, 0);
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process;
  const double start = now_ms();
  if (!CreateProcessW(NULL, argv[1], NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
    fprintf(stderr, "cannot start: %lu\n", GetLastError());
    return 2;
  }
  CloseHandle(write_end);
  struct search search = {process.dwProcessId, NULL, -1};
  int shown = 0, gone = 0, position = -1;
  double output_at = -1;
  for (;;) {
    DWORD available = 0;
    if (output_at < 0 && PeekNamedPipe(read_end, NULL, 0, NULL, &available, NULL) && available > 0) output_at = now_ms() - start;
    if (!shown) {
      EnumWindows(find_progress, (LPARAM)&search);
      if (search.found != NULL) {
        wchar_t title[256] = {0};
        GetWindowTextW(search.found, title, 256);
        printf("window made at %.0f ms, shown at %.0f ms, title \"%ls\"\n", search.made_at - start, now_ms() - start, title);
        shown = 1;
      }
    } else if (!gone) {
      DWORD_PTR now = 0;
      HWND bar = FindWindowExW(search.found, NULL, PROGRESS_CLASSW, NULL);
      if (!IsWindow(search.found) || bar == NULL ||
          !SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 1000, &now)) {
        printf("window gone at %.0f ms, bar last at %d\n", now_ms() - start, position);
        gone = 1;
      } else if ((int)now != position) {
        position = (int)now;
        printf("  bar %4d at %.0f ms\n", position, now_ms() - start);
      }
    }
    if (WaitForSingleObject(process.hProcess, 5) == WAIT_OBJECT_0) break;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  if (output_at >= 0) printf("first output of the application at %.0f ms\n", output_at);
  printf("exit status 0x%lX at %.0f ms%s\n", code, now_ms() - start, shown ? "" : ", no window");
  return 0;
}
