/*
 * The Windows side of starting and watching child processes. A child is made suspended, inside a
 * kill-on-close job where the system allows it, and is later resumed or ended through the
 * WaitingProcess handles; both paths close the thread handle, so one of them follows creation
 * once. A start gate is an inheritable manual-reset event: start_gate_value turns its handle into
 * a number, pass_start_gate waits on the handle that number names and closes it, and
 * open_start_gate sets it and closes the opener's handle. Console events are forwarded through one
 * stored handler, and the wait, exit-code and status calls work on the handles creation returns.
 */
#include <atomic>

#include "os/os.h"
#include "os/win32/console_event.h"
#include "os/win32/process_creation.h"
#include "os/win32/process_image.h"
#include "os/win32/system_functions.h"
#include "os/win32/windows_api.h"

namespace os {

using win32::wide;

// Opened with the rights process_image_path reads through; null on failure.
Handle open_process_for_query(std::uint32_t process_id) {
  return OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process_id);
}

std::uint32_t win32::queried_image_path(Handle process, char16_t* buffer, std::uint32_t capacity) {
  DWORD size = capacity;
  // size goes in as the capacity in characters and comes back as the length written without the
  // terminator; 0 on failure.
  return QueryFullProcessImageNameW(process, 0, wide(buffer), &size) ? size : 0;
}

std::uint32_t process_image_path(Handle process, char16_t* buffer, std::uint32_t capacity) {
  // Vista lacks the call.
  const auto query = win32::kernel32_functions().get_module_file_name_ex;
  // The fallback is taken only when the kernel32 table lacks the other function; both give the
  // length in characters, 0 meaning failure.
  if (query == nullptr) return win32::queried_image_path(process, buffer, capacity);
  return query(process, nullptr, wide(buffer), capacity);
}

std::optional<ConsoleEvent> win32::console_event_of(std::uint32_t code) {
  switch (code) {
    case CTRL_C_EVENT: return ConsoleEvent::ctrl_c;
    case CTRL_BREAK_EVENT: return ConsoleEvent::ctrl_break;
    case CTRL_CLOSE_EVENT: return ConsoleEvent::close;
    case CTRL_LOGOFF_EVENT: return ConsoleEvent::logoff;
    case CTRL_SHUTDOWN_EVENT: return ConsoleEvent::shutdown;
    default: return std::nullopt;
  }
}

namespace {

// One handler for the whole process, replaced by each add_console_event_handler; atomic because
// the system calls forward_console_event on a thread of its own.
std::atomic<ConsoleEventHandler> console_event_handler{nullptr};

BOOL WINAPI forward_console_event(DWORD code) {
  const std::optional<ConsoleEvent> event = win32::console_event_of(code);
  // Unknown codes and a handler answering false give FALSE, so the system goes on to the next
  // handler in its chain.
  return event && console_event_handler.load()(*event) ? TRUE : FALSE;
}

}  // namespace

bool add_console_event_handler(ConsoleEventHandler handler) {
  // Stored before registering, so an event arriving right after registration already finds it.
  console_event_handler.store(handler);
  return SetConsoleCtrlHandler(forward_console_event, TRUE) != 0;
}

ProcessStatus process_status(std::uint32_t process_id, std::int64_t* start_time) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, process_id);
  // OpenProcess gives ERROR_INVALID_PARAMETER for an id with no process, which alone means none;
  // any other failure, such as denied access, is unknown.
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER ? ProcessStatus::none : ProcessStatus::unknown;
  ProcessStatus status = ProcessStatus::unknown;
  FILETIME created, ended, kernel, user;
  // An exited process whose object is still held elsewhere is signalled, so it counts as none too;
  // the zero timeout makes this a poll.
  if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
    status = ProcessStatus::none;
  } else if (GetProcessTimes(process, &created, &ended, &kernel, &user)) {
    *start_time = static_cast<std::int64_t>((std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime);
    status = ProcessStatus::running;
  }
  CloseHandle(process);
  return status;
}

// Closing the last handle to the job ends every process in it; silent breakaway lets processes
// made by the job's members start outside it.
Handle create_kill_on_close_job() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

namespace {

bool usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// The job, for the process being made: a list of one attribute, where the system takes it.
class JobAttribute {
 public:
  // A null job or any missing function leaves list_ null, which create_process reads as no
  // attribute. The list is built in storage_, so a one-attribute list larger than 128 bytes fails
  // to initialize and also leaves list_ null.
  explicit JobAttribute(HANDLE job) : job_(job) {
    const win32::Kernel32Functions& functions = win32::kernel32_functions();
    if (job_ == nullptr || functions.initialize_attribute_list == nullptr || functions.update_attribute == nullptr ||
        functions.delete_attribute_list == nullptr) {
      return;
    }
    SIZE_T size = sizeof storage_;
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_);
    if (!functions.initialize_attribute_list(list_, 1, 0, &size)) {
      list_ = nullptr;
      return;
    }
    // Windows before 10 knows no job list and refuses it here.
    if (!functions.update_attribute(list_, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job_, sizeof job_, nullptr, nullptr)) {
      functions.delete_attribute_list(list_);
      list_ = nullptr;
    }
  }
  JobAttribute(const JobAttribute&) = delete;
  JobAttribute& operator=(const JobAttribute&) = delete;
  ~JobAttribute() {
    if (list_ != nullptr) win32::kernel32_functions().delete_attribute_list(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  HANDLE job_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  alignas(void*) unsigned char storage_[128];
};

}  // namespace

bool win32::create_process(const char16_t* application, char16_t* command_line, DWORD flags, HANDLE job,
                           PROCESS_INFORMATION* process, bool* in_job) {
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup.StartupInfo;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.StartupInfo.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.StartupInfo.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  flags |= NORMAL_PRIORITY_CLASS;
  // A console program shares the console of a process that has one, and with it its events. A
  // process without one (a windowed launcher) gives it the handles instead: a window of its own
  // would only flash up empty. Without any (started from Explorer) it opens its console as usual.
  // A graphical program is not affected either way.
  const bool handles = usable(startup.StartupInfo.hStdInput) || usable(startup.StartupInfo.hStdOutput) ||
                       usable(startup.StartupInfo.hStdError);
  if (!handles) startup.StartupInfo.dwFlags = 0;
  // GetConsoleCP of 0 means this process has no console; the child then takes the given handles
  // with no window of its own.
  if (handles && GetConsoleCP() == 0) flags |= CREATE_NO_WINDOW;
  // Declared before both CreateProcessW calls so its list lives until they return.
  const JobAttribute attribute(job);
  if (attribute.list() != nullptr) {
    // cb grows to the extended size only with a list; the fallback below sets it back so the
    // second call reads a plain STARTUPINFOW.
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = attribute.list();
    if (CreateProcessW(wide(application), wide(command_line), nullptr, nullptr, TRUE, flags | EXTENDED_STARTUPINFO_PRESENT,
                       nullptr, nullptr, &startup.StartupInfo, process) != 0) {
      if (in_job != nullptr) *in_job = true;
      return true;
    }
    // A job that the system will not give a new process (a system without nested jobs, this
    // process in a job already): made outside it, as before.
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
  }
  if (in_job != nullptr) *in_job = false;
  return CreateProcessW(wide(application), wide(command_line), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup.StartupInfo, process) != 0;
}

bool create_waiting_process(const char16_t* application, char16_t* command_line, Handle job, WaitingProcess* child) {
  PROCESS_INFORMATION process{};
  bool in_job = false;
  // CREATE_SUSPENDED holds the child's first thread until resume_waiting_process, leaving time to
  // add a child made outside the job with add_to_job.
  if (!win32::create_process(application, command_line, CREATE_SUSPENDED, job, &process, &in_job)) return false;
  child->process = process.hProcess;
  child->thread = process.hThread;
  child->in_job = in_job;
  return true;
}

bool add_to_job(Handle job, Handle process) { return AssignProcessToJobObject(job, process) != 0; }

bool resume_waiting_process(WaitingProcess& child) {
  // ResumeThread gives (DWORD)-1 on failure. The error is taken before CloseHandle can change it
  // and set again after the cleanup, so the caller's GetLastError describes the failed resume.
  const bool resumed = ResumeThread(child.thread) != static_cast<DWORD>(-1);
  const DWORD error = GetLastError();
  CloseHandle(child.thread);
  child.thread = nullptr;
  if (!resumed) {
    // A child that cannot be resumed is ended and its process handle dropped, leaving both handles
    // in child null.
    TerminateProcess(child.process, 1);
    CloseHandle(child.process);
    child.process = nullptr;
    SetLastError(error);
  }
  return resumed;
}

Handle create_start_gate() {
  // Inheritable, manual-reset and starting unset: once set it stays open for every waiter.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateEventW(&inherited, TRUE, FALSE, nullptr);
}

std::uint64_t start_gate_value(Handle gate) { return reinterpret_cast<std::uintptr_t>(gate); }

// The gate handle is closed even when setting it fails, with the error kept across the close as in
// resume_waiting_process.
bool open_start_gate(Handle gate) {
  const bool opened = SetEvent(gate) != 0;
  const DWORD error = GetLastError();
  CloseHandle(gate);
  SetLastError(error);
  return opened;
}

bool pass_start_gate(std::uint64_t value) {
  // Only a gate that was waited at is closed: a value that names another handle of this process
  // is left alone.
  const auto gate = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
  // A failed wait leaves the handle open, since the value may not name the gate at all.
  if (WaitForSingleObject(gate, INFINITE) != WAIT_OBJECT_0) return false;
  CloseHandle(gate);
  return true;
}

void end_waiting_process(WaitingProcess& child) {
  TerminateProcess(child.process, 1);
  CloseHandle(child.thread);
  CloseHandle(child.process);
  // Resetting child to empty handles keeps a later call from acting on closed ones.
  child = {};
}

bool in_job(Handle job, Handle process) {
  BOOL inside = FALSE;
  // A failed query and a process outside the job both give false.
  return IsProcessInJob(process, job, &inside) && inside;
}

std::uint32_t process_id_of(Handle process) { return GetProcessId(process); }

namespace {

WaitResult wait_result(DWORD result) {
  if (result == WAIT_OBJECT_0) return WaitResult::ended;
  return result == WAIT_TIMEOUT ? WaitResult::timed_out : WaitResult::failed;
}

}  // namespace

WaitResult wait_for(Handle process, std::uint32_t milliseconds) { return wait_result(WaitForSingleObject(process, milliseconds)); }

WaitResult wait_for(Handle process) { return wait_result(WaitForSingleObject(process, INFINITE)); }

// Asked while the process still runs, the system answers STILL_ACTIVE (259) as the code; the
// launcher asks only after a wait.
bool exit_code_of(Handle process, std::uint32_t* code) {
  DWORD value = 0;
  if (!GetExitCodeProcess(process, &value)) return false;
  *code = value;
  return true;
}

void terminate(Handle process, std::uint32_t code) { TerminateProcess(process, code); }

// Same access, not inheritable, in this process; null on failure.
Handle duplicate_handle(Handle handle) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return nullptr;
  return copy;
}

std::uint32_t error_code(Failure failure) {
  switch (failure) {
    case Failure::command_line_too_long: return ERROR_FILENAME_EXCED_RANGE;
  }
  // Any Failure value without a case above falls through to ERROR_INVALID_PARAMETER.
  return ERROR_INVALID_PARAMETER;
}

void sleep_milliseconds(std::uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace os
