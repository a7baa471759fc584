// A file of its own, so that a test can wrap the steps that it takes one after the other and come
// between them (a parent ended after the process is made, before it is in the job).
#include "os/os.h"
#include "os/win32/process_creation.h"

namespace os {

Handle create_child_process(const char16_t* application, char16_t* command_line, Handle job) {
  if (job == nullptr) {
    PROCESS_INFORMATION process{};
    if (!win32::create_process(application, command_line, 0, nullptr, &process)) return nullptr;
    CloseHandle(process.hThread);
    return process.hProcess;
  }
  // Suspended until it is in the job, so that nothing it starts can slip past the job's rules.
  WaitingProcess child;
  if (!create_waiting_process(application, command_line, job, &child)) return nullptr;
  // Where the system cannot make it in the job, it goes in now; one without nested jobs refuses a
  // process that is in a job already, which then runs as before.
  if (!child.in_job) add_to_job(job, child.process);
  return resume_waiting_process(child) ? child.process : nullptr;
}

}  // namespace os
