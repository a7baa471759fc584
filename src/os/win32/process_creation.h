// How the Windows backend makes a process, shared by the files that start one.
#pragma once

#include "os/win32/windows_api.h"

namespace os::win32 {

// CreateProcessW with the launcher's handles inherited and its standard handles passed on. With
// a job, the process is in it from the moment it exists where the system can put it there
// (Windows 10 on; *in_job then true, where in_job is given): a parent ended at any moment after
// takes it along. Elsewhere it is made outside, as without a job.
bool create_process(const char16_t* application, char16_t* command_line, DWORD flags, HANDLE job,
                    PROCESS_INFORMATION* process, bool* in_job = nullptr);

}  // namespace os::win32
