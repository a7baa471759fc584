// A seam for a launcher, or a runner, built for the tests: with ZAMRIK_TEST_END_AFTER_CREATION
// set, the run is ended from outside in the instant after a process is made and before anything
// else happens to it (before it is put in a job where the system could not make it there). It
// says first which process it made ("created=ID" on standard output); a child of the launcher
// ends its parent, as the job would then end the child, and then itself. With
// ZAMRIK_TEST_NO_JOB_AT_CREATION set as well, the process is made as a system before Windows 10
// makes it: outside the job, which it would join only after this instant. Linked with
// --wrap=<os::create_waiting_process>.
#include <cstdint>
#include <cwchar>
#include <string>

#include "os/os.h"
#include "os/win32/windows_api.h"

extern "C" {
bool __real__ZN2os22create_waiting_processEPKDsPDsPvPNS_14WaitingProcessE(const char16_t* application, char16_t* line,
                                                                          os::Handle job, os::WaitingProcess* child);

bool __wrap__ZN2os22create_waiting_processEPKDsPDsPvPNS_14WaitingProcessE(const char16_t* application, char16_t* line,
                                                                          os::Handle job, os::WaitingProcess* child) {
  const bool ending = GetEnvironmentVariableW(L"ZAMRIK_TEST_END_AFTER_CREATION", nullptr, 0) != 0;
  if (ending && GetEnvironmentVariableW(L"ZAMRIK_TEST_NO_JOB_AT_CREATION", nullptr, 0) != 0) job = nullptr;
  const bool made = __real__ZN2os22create_waiting_processEPKDsPDsPvPNS_14WaitingProcessE(application, line, job, child);
  if (!made || !ending) return made;
  const std::string report = "created=" + std::to_string(GetProcessId(child->process)) + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
  wchar_t parent_id[16] = {};
  GetEnvironmentVariableW(L"ZAMRIK_ONEFILE_PARENT", parent_id, 16);
  const DWORD parent = static_cast<DWORD>(std::wcstoul(parent_id, nullptr, 10));
  if (parent != 0 && parent != GetCurrentProcessId()) {
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, parent)) TerminateProcess(process, 9);
  }
  TerminateProcess(GetCurrentProcess(), 9);
  return made;
}
}
